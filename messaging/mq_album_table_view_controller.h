// The photo album list (the first step of sending pictures from the photo library) and the
// multi-photo picker it opens on an album. This build's photo library is a folder
// ($ZUNA_PHOTO_LIBRARY, else Documents/Saved Photos): each sub-folder is an album, and the
// folder's own pictures are the album "Camera Roll".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/mq_tool_bar.h"
#include "ui/collection_view.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

struct PhotoAlbum {
  std::string name;
  std::vector<std::filesystem::path> pictures;  // by file name
};

using SendPhotos = std::function<void(const std::vector<std::filesystem::path>& pictures)>;

// Main thread only. Pushed by the list: the album in a four-column grid of MQAlbumCollectionViewCell
// that ticks several pictures; Preview shows the ticked ones full screen, Done hands them to the
// delegate and goes back.
class MQAlbumCollectionViewController : public ui::ViewController,
                                        public ui::CollectionViewDataSource,
                                        public ui::CollectionViewDelegate,
                                        public MQToolBarDelegate {
 public:
  // More photos than this are refused on Done (the "selectedLimit" popup).
  static constexpr size_t kMaxPhotos = 9;
  ~MQAlbumCollectionViewController() override;
  void setDelegate(SendPhotos d) { delegate_ = std::move(d); }
  void setGroup(PhotoAlbum album) { album_ = std::move(album); }
  void viewDidLoad() override;
  // Under the waiting indicator over the navigation: hands the ticked pictures to the delegate and
  // goes back (unless the delegate brought its own page on top); with more than kMaxPhotos ticked,
  // takes the indicator away, shows the limit popup instead and stays.
  void done();
  // The ticked pictures in the album's order.
  std::vector<std::filesystem::path> ticked() const;
  MQToolBar& toolBar() { return *toolBar_; }
  ui::CollectionView& collectionView() { return *collection_; }
  // Presents the ticked pictures in an MQPreviewViewController.
  void myToolBarPreviewButtonClick(MQToolBar&, ui::Button&) override;
  void myToolBarFinishButtonClick(MQToolBar&, ui::Button&) override { done(); }

  int collectionViewNumberOfItemsInSection(ui::CollectionView&, int) override;
  ui::CollectionViewCellPtr collectionViewCellForItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;
  bool collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;
  void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;
  void collectionViewDidDeselectItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;

 private:
  SendPhotos delegate_;
  PhotoAlbum album_;
  std::shared_ptr<ui::CollectionView> collection_;
  std::shared_ptr<MQToolBar> toolBar_;
};

// Main thread only. Opened by the chat page's media sheet (with itself as delegate) and the
// timeline composer (without one: the pictures go nowhere from here).
class MQAlbumTableViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
 public:
  ~MQAlbumTableViewController() override;
  void setDelegate(SendPhotos d) { delegate_ = std::move(d); }
  void viewDidLoad() override;
  // Reads the albums of the library folder, most pictures first (ties by name); a folder that
  // cannot be read gives none.
  void getLibrary();
  static std::vector<PhotoAlbum> albumsIn(const std::filesystem::path& library);
  static std::filesystem::path libraryFolder();
  // The picker's result, passed on unchanged.
  void sendPhotos(const std::vector<std::filesystem::path>& pictures);

  const std::vector<PhotoAlbum>& groupList() const { return groupList_; }
  ui::TableView& tableView() { return *table_; }

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 66; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  SendPhotos delegate_;
  std::vector<PhotoAlbum> groupList_;
  std::shared_ptr<ui::TableView> table_;
};
