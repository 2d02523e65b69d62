// The timeline post composer and its post job.
#include "groups/timeline_composer.h"

#include <algorithm>
#include <set>

#include "groups/timeline_requests.h"
#include "messaging/mq_album_table_view_controller.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/threads.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/ns_strings.h"

namespace {

constexpr const char* kComposerTag = "RRSendMessageViewController";

// Holds the jobs that are under way. A job belongs to no page, so this set keeps it alive from
// start() to finish(), even after the composer is gone. It has no lock, so its users must stay on
// one thread.
std::set<std::shared_ptr<TimelinePostJob>>& jobs() {
  static std::set<std::shared_ptr<TimelinePostJob>> running;
  return running;
}

// The stored name of an upload reply "Done=<name>", or none.
std::optional<std::string> uploadedName(const std::string& reply) {
  // The name must have 1 to 128 characters after the five of "Done=". "Done=a.jpg" gives "a.jpg";
  // a bare "Done=" gives none.
  if (!reply.starts_with("Done=") || reply.size() == 5 || reply.size() > 5 + 128) return std::nullopt;
  std::string name = reply.substr(5);
  // One character outside this set, even a line end after the name, refuses the whole reply. As
  // "<" is not in it, no name can contain the "<P>" that attaches() puts between names.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
  });
  // Dots are allowed above, so these two directory names would pass and need a test of their own.
  if (!plain || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

// ---- the post job

std::shared_ptr<TimelinePostJob> TimelinePostJob::start(Settings settings, std::vector<std::filesystem::path> photos) {
  // A shared_ptr has to own the job before any work starts, because upload() and submit() call
  // shared_from_this().
  std::shared_ptr<TimelinePostJob> job(new TimelinePostJob(std::move(settings), std::move(photos)));
  jobs().insert(job);
  // Without photos no upload would ever answer, and uploadAnswered() is what otherwise leads to
  // submit().
  if (job->photos_.empty()) {
    job->submit();
  } else {
    // The full count is set before the first upload starts. Counting up inside the loop could let
    // an early answer reach zero and send the post without its other photos.
    job->pending_ = job->photos_.size();
    for (size_t i = 0; i < job->photos_.size(); ++i) job->upload(i);
  }
  return job;
}

// A job whose failure alert is still open counts too, since fail() leaves it in the set.
size_t TimelinePostJob::running() { return jobs().size(); }

// names_ has one slot for each photo, empty until that photo is stored. Its size is read from
// photos_, and members are initialized in the order of their declaration, so photos_ has to stay
// declared before names_.
TimelinePostJob::TimelinePostJob(Settings settings, std::vector<std::filesystem::path> photos)
    : settings_(std::move(settings)), photos_(std::move(photos)), names_(photos_.size()) {}

// Names come in the order of the picked photos, whatever order the uploads ended in. With slots
// "a.jpg", none, "c.jpg" the result is "a.jpg<P>c.jpg".
std::string TimelinePostJob::attaches() const {
  std::string out;
  for (const auto& n : names_) {
    if (!n) continue;
    // The test looks at the output and not at the index, so a missing first name leaves no
    // separator at the front.
    if (!out.empty()) out += "<P>";
    out += *n;
  }
  return out;
}

void TimelinePostJob::upload(size_t index) {
  // Each photo is encoded on the worker pool, all at once, streamed from its file; its upload
  // starts from the main thread.
  auto self = shared_from_this();
  // The worker gets its own copy of the path and touches no field of the job; self keeps the job
  // alive meanwhile.
  platform::WorkerPool::global().async([self, index, photo = photos_[index]] {
    auto jpeg = DQImage::jpegDataOfFile(photo, 0.98);
    // The result goes back to the main thread, where names_, pending_ and failed_ are changed
    // without a lock. The lambda is mutable so that it can move the picture's bytes on instead of
    // copying them.
    platform::RunLoop::main().post([self, index, jpeg = std::move(jpeg)]() mutable { self->send(index, std::move(jpeg)); });
  });
}

// Every way through here, early return or either callback, must call uploadAnswered() once. A
// missed call would leave the job waiting for ever, a second one would end the round too early.
void TimelinePostJob::send(size_t index, std::optional<std::string> jpeg) {
  auto self = shared_from_this();
  auto url = timeline::uploadUrl();
  // A photo that can't be sent counts as an answered upload that failed, so the others still run
  // to their end and keep their names for a retry.
  if (!url || !jpeg) {
    ZLOGE(kComposerTag) << "photo " << index << (url ? " could not be read" : ": no upload host");
    failed_ = true;
    uploadAnswered();
    return;
  }
  HttpFilePart part;
  part.name = "ufile";
  part.fileName = "tempFile" + std::to_string(index) + ".jpg";
  part.data = std::move(*jpeg);
  part.contentType = "image/jpeg";
  HttpTool::postMultipart(
      *url, {}, {std::move(part)},
      [self, index](const std::string& reply) {
        if (auto name = uploadedName(reply)) {
          // The slot belongs to this photo alone, so answers may come in any order.
          self->names_[index] = std::move(name);
        } else {
          ZLOGE(kComposerTag) << "upload " << index << " answered without a name";
          self->failed_ = true;
        }
        self->uploadAnswered();
      },
      [self, index](const HttpError& e) {
        ZLOGE(kComposerTag) << "upload " << index << " failed: " << e.status << " " << e.message;
        self->failed_ = true;
        self->uploadAnswered();
      });
}

// Only the last answer of a round decides. With three photos pending_ goes 3, 2, 1, 0, and the
// first two calls return early. Waiting for all of them gives one alert for a round, however many
// photos failed.
void TimelinePostJob::uploadAnswered() {
  if (pending_ > 0) --pending_;
  if (pending_ > 0) return;
  if (failed_) {
    fail("upload");
    return;
  }
  submit();
}

// Reached only with all names filled in, or with no photos. The parameters are built anew on each
// try from settings_, which the job owns, so nothing is read from the composer.
void TimelinePostJob::submit() {
  auto self = shared_from_this();
  const HttpParams params = {{"id", std::to_string(settings_.owner)},
                             {"writer", std::to_string(settings_.writer)},
                             {"name", settings_.name},
                             {"text", settings_.text},
                             {"pms", "0"},
                             {"srvr", settings_.server},
                             {"attaches", attaches()}};
  timeline::post(
      timeline::apiUrl("timelinepost.php"), params,
      [self](const std::string& reply) {
        ZLOGI(kComposerTag) << "posted: " << reply.substr(0, 64);
        // The job leaves the set before the notification goes out, so an observer asking running()
        // no longer counts it. The captured self keeps the object alive until the callback ends.
        self->finish();
        platform::NotificationCenter::defaultCenter().post(timeline::kRequest);
      },
      [self](const HttpError& e) {
        ZLOGE(kComposerTag) << "post failed: " << e.status << " " << e.message;
        // All names are known by now, so a retry after this failure sends the post again without
        // uploading a photo.
        self->fail("post");
      });
}

// The job stays in jobs() while the alert is open; the chosen button then calls retry() or
// cancel(), which decide its end.
void TimelinePostJob::fail(const std::string& why) {
  ZLOGW(kComposerTag) << "the post stopped at its " << why;
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  // The alert must not own the job. If it has ended by the time a button is reported, the lock
  // fails and nothing happens.
  std::weak_ptr<TimelinePostJob> weak = weak_from_this();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("Zuna3S"), ui::localizedText("TimelinePostFailed"),
      [weak](GRAlertView&, int button) {
        auto job = weak.lock();
        if (!job) return;
        // Retry is the first title after Cancel and so has index 1; any other number gives the
        // post up.
        if (button == 1) {
          job->retry();
        } else {
          // Cancel, or a newer alert took the place of this one: the post is given up.
          job->cancel();
        }
      },
      ui::localizedText("Cancel"), {ui::localizedText("Retry")});
  alert->setStyle(3);
  alert->setInfo("timelinePost");
  alert->show();
}

// Uploads only what is missing: with names for photos 0 and 2 out of three, only photo 1 goes out
// again and pending_ is 1.
void TimelinePostJob::retry() {
  // Left set, the old failure would make uploadAnswered() fail the new round even if every upload
  // worked.
  failed_ = false;
  std::vector<size_t> missing;
  for (size_t i = 0; i < names_.size(); ++i)
    if (!names_[i]) missing.push_back(i);
  if (missing.empty()) {
    submit();
    return;
  }
  pending_ = missing.size();
  for (size_t i : missing) upload(i);
}

void TimelinePostJob::cancel() { finish(); }

// The temporary pointer made here keeps the job alive until erase returns, even if the set held
// the last other one. Erasing a job that is no longer in the set does nothing.
void TimelinePostJob::finish() { jobs().erase(shared_from_this()); }

// ---- the composer

UICollectionViewCellPhoto::UICollectionViewCellPhoto(ui::Rect frame, std::string reuseIdentifier)
    : ui::CollectionViewCell(frame, std::move(reuseIdentifier)) {
  photo = std::make_shared<ui::ImageView>(contentView().bounds());
  contentView().addSubview(photo);
  setBackgroundColor(ui::Color::redColor());
}

// A reused cell still holds the photo of its former row, which would show if the new row sets
// none.
void UICollectionViewCellPhoto::prepareForReuse() {
  photo->setImage(ui::Image());
  photo->setFrame(contentView().bounds());
}

// A tablet gives 320 points of its width away: a screen 1024 wide leaves 704, while a phone of 375
// keeps all of it.
double RRSendMessageViewController::pageWidth() {
  const double w = Preference::screenWidth();
  return platform::Device::isTablet() ? w - 320 : w;
}

RRSendMessageViewController::RRSendMessageViewController() = default;

// The button and observer closures hold a plain this together with a shared copy of this flag.
// Clearing it turns a late call into nothing instead of a use of the destroyed page.
RRSendMessageViewController::~RRSendMessageViewController() {
  *alive_ = false;
  // The text view is shared and may outlive the page, and its delegate is a plain pointer. It is
  // null if the view was never loaded.
  if (textView) textView->setDelegate(nullptr);
}

void RRSendMessageViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  initUI();
}

void RRSendMessageViewController::initUI() {
  const double w = pageWidth();
  view()->setBackgroundColor(ui::Color::rgb255(236, 240, 241));
  auto alive = alive_;
  auto postItem = std::make_shared<ui::BarButtonItem>(ui::localizedText("Post"), ui::BarButtonItem::Style::Done,
                                                      [this, alive](ui::BarButtonItem&) {
                                                        if (*alive) postMessge();
                                                      });
  navigationItem().setRightBarButtonItem(postItem);
  // The text view and the grid start with no height, and the button and the count sit just above
  // the top edge (y -25, height 25). notificationKeyboardUp() gives them their real places and
  // keeps the x values set here.
  textView = std::make_shared<ui::TextView>(ui::Rect(5, 5, w - 10, 0));
  textView->setAccessibilityIdentifier("postText");
  textView->setBackgroundColor(ui::Color::white());
  textView->setReturnKeyType(ui::ReturnKeyType::Done);
  textView->setDelegate(this);
  view()->addSubview(textView);
  buttonAddPhoto = std::make_shared<ui::Button>(ui::Rect(10, -25, 25, 25));
  buttonAddPhoto->setAccessibilityIdentifier("addPhoto");
  buttonAddPhoto->setImage(ui::Image::named("camera.png"));
  buttonAddPhoto->addTarget(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control&) {
    if (*alive) addPhoto();
  });
  view()->addSubview(buttonAddPhoto);
  numberLine = std::make_shared<ui::Label>(ui::Rect(w - 40, -25, 25, 25));
  numberLine->setAccessibilityIdentifier("postCount");
  numberLine->setTextAlignment(ui::TextAlignment::Right);
  numberLine->setText("0");
  view()->addSubview(numberLine);
  ui::CollectionViewFlowLayout layout;
  // The same 90 by 120 is used for the image size when a cell is filled; change both together.
  layout.itemSize = {90, 120};
  layout.minimumInteritemSpacing = 2;
  layout.minimumLineSpacing = 2;
  photosCollection = std::make_shared<ui::CollectionView>(ui::Rect(0, 0, w, 0), layout);
  photosCollection->setAccessibilityIdentifier("pickedPhotos");
  photosCollection->registerClass<UICollectionViewCellPhoto>("photoLibraryCell");
  photosCollection->setDataSource(this);
  view()->addSubview(photosCollection);
  state = true;
  numberPhoto = -1;
  auto& center = platform::NotificationCenter::defaultCenter();
  // Both observers are added before the text view takes the focus below, so the first keyboard
  // notification can't be missed; without it the views would keep their starting frames.
  keyboardObserver_ = platform::ScopedObserver(
      center, center.addObserver("UIKeyboardDidShowNotification", [this, alive](const platform::Notification& n) {
        if (*alive) notificationKeyboardUp(n);
      }));
  refreshObserver_ = platform::ScopedObserver(center, center.addObserver("refreshrrsendVC", [this, alive](const auto&) {
    if (*alive) refreshrrsendVC();
  }));
  textView->becomeFirstResponder();
}

// On a screen 667 high the text gets 667 / 3 = 222.33 and ends at 5 + 222.33 = 227.33, where the
// button and count go. The grid starts at 227.33 + 25 + 2 = 254.33. Heights are set from the
// screen and not added up, so a repeated notification gives the same frames.
void RRSendMessageViewController::notificationKeyboardUp(const platform::Notification&) {
  state = true;
  const double sh = Preference::screenHeight();
  auto f = textView->frame();
  textView->setFrame(ui::Rect(f.x(), f.y(), f.width(), sh / 3));
  const double bottom = textView->frame().y() + textView->frame().height();
  auto a = buttonAddPhoto->frame();
  buttonAddPhoto->setFrame(ui::Rect(a.x(), bottom, a.width(), a.height()));
  auto c = numberLine->frame();
  numberLine->setFrame(ui::Rect(c.x(), bottom, c.width(), c.height()));
  photosCollection->setFrame(ui::Rect(0, bottom + a.height() + 2, view()->bounds().width(),
                                      sh - sh / 3 - c.height() - 64 - 2 - 5));
}

bool RRSendMessageViewController::textViewShouldChangeTextInRangeReplacementText(ui::TextView& v, ui::TextRange,
                                                                                 const std::string& text) {
  // The return key arrives as a lone newline; refusing it keeps it out of the text. A longer
  // pasted text with line breaks in it doesn't match and is let in.
  if (text == "\n") {
    v.resignFirstResponder();
    return false;
  }
  return true;
}

// The count is the text's length as the platform measures it: UTF-16 units, so a character
// counts one whatever its UTF-8 size, and one beyond U+FFFF (most emoji) counts two.
void RRSendMessageViewController::textViewDidChange(ui::TextView& v) {
  // "Sunset é日本😀" counts 6 + 2 + 2 + 2 = 12, though it takes 19 bytes.
  numberLine->setText(std::to_string(nsstr::utf16Length(v.text())));
}

void RRSendMessageViewController::addPhoto() {
  auto* nav = navigationController();
  if (!nav) return;
  auto list = std::make_shared<MQAlbumTableViewController>();
  // The picker can report after this page is gone, so it gets a weak pointer. That one is typed as
  // the base class, hence the cast back.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  list->setDelegate([weak](const std::vector<std::filesystem::path>& pictures) {
    auto page = std::dynamic_pointer_cast<RRSendMessageViewController>(weak.lock());
    if (!page) return;
    // A new choice replaces the earlier one. It has to be stored before the notification, since
    // the reload it sets off reads selectedPhotos.
    page->selectedPhotos = pictures;
    platform::NotificationCenter::defaultCenter().post("refreshrrsendVC");
    if (auto* n = page->navigationController()) n->popToViewController(page.get(), true);
  });
  nav->pushViewController(list, true);
}

void RRSendMessageViewController::refreshrrsendVC() { photosCollection->reloadData(); }

// The job gets its own copies of the text and the paths, so the page can close at once while the
// upload goes on. A later failure is shown by the job's alert, not here.
void RRSendMessageViewController::postMessge() {
  RRMessageModel draft{textView->text(), selectedPhotos};
  TimelinePostJob::Settings s;
  s.owner = userIDX;
  s.writer = static_cast<int32_t>(Preference::readInt("myIDX"));
  s.name = Preference::readStringWithDefault("myNickname", "");
  s.text = draft.text;
  s.server = Preference::readStringWithDefault("myLocalPhpServer", "");
  lastJob = TimelinePostJob::start(std::move(s), draft.photos);
  if (auto* nav = navigationController()) nav->popViewController(true);
}

int RRSendMessageViewController::collectionViewNumberOfItemsInSection(ui::CollectionView&, int) {
  return static_cast<int>(selectedPhotos.size());
}

ui::CollectionViewCellPtr RRSendMessageViewController::collectionViewCellForItemAtIndexPath(ui::CollectionView& c,
                                                                                           ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<UICollectionViewCellPhoto>(
      c.dequeueReusableCellWithReuseIdentifierForIndexPath("photoLibraryCell", p));
  // The row is checked against the present selection, so an index left from a longer one gives an
  // empty cell and no read past the end.
  if (cell && p.row >= 0 && static_cast<size_t>(p.row) < selectedPhotos.size()) {
    cell->photo->setImage(ui::Image(selectedPhotos[static_cast<size_t>(p.row)].string(), ui::Size{90, 120}));
    cell->setAccessibilityIdentifier("picked-" + std::to_string(p.row));
  }
  return cell;
}
