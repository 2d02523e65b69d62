// Console pages of files and pictures: the file viewer, the photo doodle editor and the photo
// picker's grid and preview.
#pragma once

namespace cli {
class Console;

// Registers "page MQAlbumCollectionViewCell <picture>...", "page MQPreviewViewController
// <picture>..." (and the viewer's and editor's pages) with the page registry.
void addFileViewerCommands(Console& console);
}  // namespace cli
