// The multi-photo picker's pieces: the four-column grid layout, the grid cell with its check mark,
// and the full-screen paged preview of the ticked pictures.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/collection_view.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

// The picker's grid: four square columns with three gaps of 5 points across the screen (a tablet
// leaves 320 points for its side panel).
struct MQAlbumCellLayout : ui::CollectionViewFlowLayout {
  // Fills the spacings and the item size from the screen's width.
  void prepareLayout();
  // The side of an item on a screen |screenWidth| points wide.
  static double itemSide(double screenWidth, bool tablet);
};

// A grid item: the photo, a white veil and a check mark in the top right corner while ticked.
// Thread: main thread only.
class MQAlbumCollectionViewCell : public ui::CollectionViewCell {
 public:
  explicit MQAlbumCollectionViewCell(ui::Rect frame = {}, std::string reuseIdentifier = "Cell");
  // Ticks the cell; with |animated| the mark grows from 0.1 through 1 and 1.5 ("SHOW").
  void didSelectedWithAnimation(bool animated);
  void deSelected();
  void layoutSubviews() override;
  ui::ImageView& photoView();
  ui::View& checkView();
  ui::View& backView();
  ui::ImageView& checkImage();
  std::string kind() const override { return "MQAlbumCollectionViewCell"; }

  // The check mark's key-frame animation.
  static constexpr const char* kShowKey = "SHOW";
  static constexpr const char* kCheckImage = "photo_browser_header_icon_checked@2x";

 private:
  std::shared_ptr<ui::ImageView> photoView_, checkImage_;
  std::shared_ptr<ui::View> checkView_, backView_;
};

// A preview page: the picture fitted into the page.
class MQPreviewCollectionViewCell : public ui::CollectionViewCell {
 public:
  explicit MQPreviewCollectionViewCell(ui::Rect frame = {}, std::string reuseIdentifier = "Cell");
  void createUI();
  void layoutSubviews() override;
  ui::ImageView& photoView() { return *photoView_; }
  std::string kind() const override { return "MQPreviewCollectionViewCell"; }

 private:
  std::shared_ptr<ui::ImageView> photoView_;
};

// The ticked pictures full screen, one page each, side by side; a tap on any page closes the
// preview. The pictures are files. Thread: main thread only.
class MQPreviewViewController : public ui::ViewController,
                                private ui::CollectionViewDataSource,
                                private ui::CollectionViewDelegate {
 public:
  MQPreviewViewController();
  // Before presentation.
  void setAssetList(std::vector<std::filesystem::path> assets) { assetList_ = std::move(assets); }
  const std::vector<std::filesystem::path>& assetList() const { return assetList_; }
  void viewDidLoad() override;
  bool prefersStatusBarHidden() override { return true; }
  const std::shared_ptr<ui::CollectionView>& collectionView() const { return collectionView_; }

 private:
  int collectionViewNumberOfItemsInSection(ui::CollectionView&, int) override;
  ui::CollectionViewCellPtr collectionViewCellForItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;
  void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;
  std::vector<std::filesystem::path> assetList_;
  std::shared_ptr<ui::CollectionView> collectionView_;
};

// Registers "MQAlbumCollectionViewCell" (a grid of the pictures given) and
// "MQPreviewViewController <picture>..." with the page registry.
void registerAlbumPages();
