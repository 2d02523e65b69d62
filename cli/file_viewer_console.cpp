// The file viewer's, the doodle editor's and the photo picker's pages.
#include "cli/file_viewer_console.h"

#include "cli/console.h"
#include "messaging/album_cells.h"
#include "messaging/dq_file_viewer.h"
#include "messaging/photo_controller.h"

namespace cli {

void addFileViewerCommands(Console&) {
  registerAlbumPages();
  registerFileViewerPages();
  registerPhotoControllerPages();
}

}  // namespace cli
