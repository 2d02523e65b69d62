// The timeline post composer (RRSendMessageViewController) and the post job it starts: every
// photo uploaded as "tempFile<n>.jpg" (JPEG 0.98), then one post naming the uploads in photo
// order. A failed upload or post stops the job and asks the user: Retry (only what failed, then
// the post) or Cancel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http_tool.h"
#include "platform/notification_center.h"
#include "ui/collection_view.h"
#include "ui/controls.h"
#include "ui/text_input.h"
#include "ui/view_controller.h"

// A draft: the text and the photos, as sent.
struct RRMessageModel {
  std::string text;
  std::vector<std::filesystem::path> photos;
};

// One post on its way. Lives, held by the set of running jobs, until the post succeeded or the
// user cancelled; the composer may be gone long before. Main thread only (the photos are encoded
// on the worker pool).
class TimelinePostJob : public std::enable_shared_from_this<TimelinePostJob> {
 public:
  struct Settings {
    int32_t owner = 0;
    int32_t writer = 0;
    std::string name;
    std::string text;
    std::string server;  // "myLocalPhpServer"
  };
  static std::shared_ptr<TimelinePostJob> start(Settings settings, std::vector<std::filesystem::path> photos);
  // Jobs not finished yet.
  static size_t running();

  // The names the uploads answered, by photo position (none until answered well).
  const std::vector<std::optional<std::string>>& names() const { return names_; }
  // The attaches field: the names joined by "<P>" in photo order.
  std::string attaches() const;
  void retry();
  void cancel();

 private:
  TimelinePostJob(Settings settings, std::vector<std::filesystem::path> photos);
  void upload(size_t index);
  // The upload of photo |index| once encoded (none: it could not be read).
  void send(size_t index, std::optional<std::string> jpeg);
  void uploadAnswered();
  void submit();
  void fail(const std::string& why);
  void finish();

  Settings settings_;
  std::vector<std::filesystem::path> photos_;
  std::vector<std::optional<std::string>> names_;
  size_t pending_ = 0;
  bool failed_ = false;
};

// A cell of the picked photos' grid.
class UICollectionViewCellPhoto : public ui::CollectionViewCell {
 public:
  UICollectionViewCellPhoto(ui::Rect frame = {}, std::string reuseIdentifier = "photoLibraryCell");
  void prepareForReuse() override;
  std::shared_ptr<ui::ImageView> photo;
};

// Main thread only. Pushed by the timeline page's compose button.
class RRSendMessageViewController : public ui::ViewController,
                                    public ui::TextViewDelegate,
                                    public ui::CollectionViewDataSource {
 public:
  RRSendMessageViewController();
  ~RRSendMessageViewController() override;
  void viewDidLoad() override;

  void postMessge();
  void addPhoto();
  void refreshrrsendVC();
  void notificationKeyboardUp(const platform::Notification& n);

  int32_t userIDX = 0;
  std::vector<std::filesystem::path> selectedPhotos;
  bool state = false;
  int64_t numberPhoto = -1;
  std::shared_ptr<ui::TextView> textView;
  std::shared_ptr<ui::Button> buttonAddPhoto;
  std::shared_ptr<ui::Label> numberLine;
  std::shared_ptr<ui::CollectionView> photosCollection;
  // The job of the last "Post" (tests).
  std::weak_ptr<TimelinePostJob> lastJob;

  bool textViewShouldChangeTextInRangeReplacementText(ui::TextView&, ui::TextRange, const std::string&) override;
  void textViewDidChange(ui::TextView&) override;
  int collectionViewNumberOfItemsInSection(ui::CollectionView&, int) override;
  ui::CollectionViewCellPtr collectionViewCellForItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;

  static double pageWidth();

 private:
  void initUI();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::ScopedObserver keyboardObserver_, refreshObserver_;
};
