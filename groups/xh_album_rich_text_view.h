// XHAlbumRichTextView: one timeline post in a row of the timeline page (writer, text, photos,
// time, like and comment buttons with their counts, and the writer's delete button), and the
// row height of a post.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "groups/xh_store_manager.h"
#include "settings/widgets/web_image_view.h"
#include "ui/controls.h"

// Main thread only. Lives as long as its row cell and is reused for other posts.
class XHAlbumRichTextView : public ui::View {
 public:
  using Date = std::chrono::system_clock::time_point;
  explicit XHAlbumRichTextView(ui::Rect frame);

  // Shows |album| (nothing changes for none). The post is held without ownership.
  void setDisplayAlbum(const XHAlbumPtr& album);
  const std::weak_ptr<XHAlbum>& displayAlbum() const { return displayAlbum_; }

  static double calculateRichTextHeightWithAlbum(const XHAlbum& album);
  static double getRichTextHeightWithText(std::string_view text);
  // The photo grid's height for a list of |photos| (rows of three).
  template <typename Photos>
  static double getSharePhotoCollectionViewHeightWithPhotos(const Photos& photos) {
    return photoGridHeight(photos.size());
  }
  static double photoGridHeight(size_t photos);
  // The own timeline's time text and the other timelines' day stamp, now from the process clock.
  static std::string created_at(Date date);
  static std::string createdBig_at(Date date);

  void commentAction();
  void favorButtonAction();
  void deleteShuoShuo();
  void deleteButtonAction();
  void showImageViewerAtIndexPath(size_t index);

  void layoutSubviews() override;

  int32_t postID = 0;
  int32_t currentIDX = 0;
  std::shared_ptr<ui::ImageView> avatarImageView;
  std::shared_ptr<ui::Label> userNameLabel, richTextView, timestampLabel, monthLabel, favorLabel, commentLabel;
  std::shared_ptr<ui::Button> commentButton, favorButton, deleteBtn;
  std::shared_ptr<ui::View> sharePhotoCollectionView;
  std::vector<std::shared_ptr<DQWebImageView>> photoViews;
  // The like button's picture name ("zan@2x" or "zanC@2x").
  std::string favorImage = "zan@2x";

 private:
  void sendPostChange(const std::string& script, const char* what);
  std::weak_ptr<XHAlbum> displayAlbum_;
  bool mySpace_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~XHAlbumRichTextView() override { *alive_ = false; }
};
