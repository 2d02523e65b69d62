// The file viewer's, the doodle editor's and the photo picker's pages.
#include "cli/file_viewer_console.h"

#include "cli/console.h"
#include "messaging/album_cells.h"

namespace cli {

void addFileViewerCommands(Console&) { registerAlbumPages(); }

}  // namespace cli
