/*
 * Supplies the video view's share window with two page makers, which run after the install, so the
 * file list and the screen width are read when a page is made and not when the wiring goes in.
 */
#include "app/video_call_view_wiring.h"

#include "groups/collection_view_controller.h"
#include "home/file_manager_board.h"
#include "service/file_path.h"
#include "ui/window.h"
#include "video/ard_video_call_view.h"

ui::ViewControllerPtr makeShareWindowPhotoGrid() {
  ui::CollectionViewFlowLayout layout;
  const double side = (ui::Screen::main().bounds().width() - 3) / 4;
  // The side is not rounded: a 320-point screen gives (320 - 3) / 4 = 79.25.
  layout.itemSize = ui::Size{side, side};
  layout.sectionInset = {};
  layout.minimumLineSpacing = 1;
  layout.minimumInteritemSpacing = 1;
  return std::make_shared<CollectionViewController>(layout);
}

void installVideoCallViewWiring() {
  ARDVideoCallView::setShareFilePageMaker([] {
    auto board = std::make_shared<FileManagerBoard>();
    board->setShareArray(FilePath::FileArray());
    board->setNoMenu(true);
    return board;
  });
  ARDVideoCallView::setSharePhotoPageMaker(&makeShareWindowPhotoGrid);
}

void removeVideoCallViewWiring() {
  ARDVideoCallView::setShareFilePageMaker(nullptr);
  ARDVideoCallView::setSharePhotoPageMaker(nullptr);
}
