// Bubble rows and the read-only bubbles page.
#include "messaging/bubble_page.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "messaging/bubble_voice.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/db_manager.h"
#include "store/row_records.h"
#include "ui/image_resources.h"
#include "ui/page_registry.h"
#include "ui/shared_alerts.h"

// Turns stored messages into bubble rows and shows them on pages. BubblePage reads a window of
// records, puts them oldest first and hands them to setMessages, which reuses or builds the
// bubbles, keeps the messages beside them in the same order and reloads the table. The table then
// asks for its rows through the data source calls. A pull widens the window and runs the same path
// again. registerBubblePages makes the pages reachable by name and installs the function that
// swaps marked texts in the shared alert for pictures.
BubbleRows::BubbleRows(ui::View& host, ui::Rect frame, bool pad) : pad_(pad) {
  table_ = std::make_shared<UIBubbleTableView>(frame);
  table_->bubbleDataSource = this;
  table_->showAvatars = true;
  table_->isUsingPad = pad;
  table_->setAccessibilityIdentifier("bubbles");
  host.addSubview(table_);
}

// The host view shares the table, which can therefore outlive this object. With the pointer back
// cleared, a later reloadData finds no source and builds no bubbles.
BubbleRows::~BubbleRows() { table_->bubbleDataSource = nullptr; }

namespace {

// A bubble whose look depends on its message alone: a picture bubble reads its file, which a
// download may have rewritten under the same message.
bool keepsItsBubble(const DQMsg& m) {
  // The cells treat 21 like kPicture and 24 like kTextWithPicture, so both numbers are left out
  // along with the named kinds.
  return m.attachment != dqmsg::kPicture && m.attachment != 21 && m.attachment != dqmsg::kTextWithPicture &&
         m.attachment != 24;
}

}  // namespace

void BubbleRows::setMessages(const std::vector<DQMsg>& oldestFirst) {
  // A reload after one new message keeps the bubbles of the others (and a playing memo's
  // countdown): only new or changed messages are measured and drawn again.
  std::unordered_map<int32_t, std::pair<DQMsg, std::shared_ptr<NSBubbleData>>> before;
  // Rows with id 0 are passed over, since the id is the key by which a bubble is found again. Of
  // two rows with one id, emplace keeps the first.
  for (size_t i = 0; i < bubbles_.size() && i < shownMessages_.size(); ++i)
    if (shownMessages_[i]._id != 0 && keepsItsBubble(shownMessages_[i]))
      before.emplace(shownMessages_[i]._id, std::make_pair(shownMessages_[i], bubbles_[i]));
  bubbles_.clear();
  for (const auto& m : oldestFirst) {
    auto kept = before.find(m._id);
    // The comparison uses the copy from shownMessages_ and not the bubble's own msg, in which a
    // cell's set-up replaces missing content by an empty string.
    if (kept != before.end() && dqmsg::sameShown(kept->second.first, m)) {
      bubbles_.push_back(kept->second.second);
      // A bubble goes into one row at most: a second message with the same id gets a bubble of its
      // own.
      before.erase(kept);
    } else {
      bubbles_.push_back(NSBubbleData::dataForMessage(m, pad_));
    }
  }
  shownMessages_ = oldestFirst;
  // The reload calls back for the row count and the bubbles, so bubbles_ has to be complete here.
  table_->reloadData();
  table_->layoutIfNeeded();
  // shouldReload is set while a pull for older messages is being served. The table then restores
  // the reader's place itself, and a jump to the newest message would lose it.
  if (!table_->shouldReload) table_->scrollBubbleViewToBottomAnimated(false);
}

std::shared_ptr<NSBubbleData> BubbleRows::bubbleTableViewDataForRow(UIBubbleTableView&, int row) {
  // A row out of range answers null, which the table's reloadData leaves out.
  return row >= 0 && row < static_cast<int>(bubbles_.size()) ? bubbles_[static_cast<size_t>(row)] : nullptr;
}

BubblePage::BubblePage(int32_t idx) : idx_(idx) {}

void BubblePage::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  std::string name = std::to_string(idx_);
  if (auto row = DBManager::sharedService().evdbm_getUser(idx_); row && row->nickname && !row->nickname->empty())
    name = *row->nickname;
  setTitle("Bubbles " + name);
  auto v = view();
  v->setBackgroundColor(ui::Color::white());
  rows_ = std::make_unique<BubbleRows>(*v, v->bounds(), platform::Device::isTablet());
  rows_->loadOlder = [this] {
    // reload() overwrites shown_, so the old count is taken first. With 20 shown and 33 stored,
    // the window grows to 40 and the answer is 13.
    const size_t before = shown_;
    window_ += 20;
    reload();
    return static_cast<int>(shown_ - before);
  };
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The reload is posted to the main run loop, where the table must be used. The weak pointer lets
  // a page that has closed in the meantime go without a reload.
  auto later = [weak](const auto&) {
    platform::RunLoop::main().post([weak] {
      if (auto page = std::static_pointer_cast<BubblePage>(weak.lock())) page->reload();
    });
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  received_ = platform::ScopedObserver(center, center.addObserver("NOTI_MSGRECVED", later));
  refreshed_ = platform::ScopedObserver(center, center.addObserver("NOTI_REFRESH", later));
  reload();
}

void BubblePage::reload() {
  // rows_ exists from viewDidLoad on; an earlier call does nothing.
  if (!rows_) return;
  auto records = DBManager::sharedService().msgDB_fetchAllWithLimit(idx_, static_cast<int32_t>(window_));
  std::vector<DQMsg> messages;
  for (auto it = records.rbegin(); it != records.rend(); ++it) messages.push_back(dqmsg::fromRecord(*it));
  shown_ = messages.size();
  // True while more messages are stored than shown. The table hides its refresh view on scrolling
  // once this is false.
  rows_->table().notExceedMaxAmount = DBManager::sharedService().msgDB_fetchCount(idx_) > static_cast<int64_t>(shown_);
  rows_->setMessages(messages);
}

namespace {

// A page that shows one view in its middle.
class OneViewPage : public ui::ViewController {
 public:
  OneViewPage(std::string title, ui::ViewPtr shown) : title_(std::move(title)), shown_(std::move(shown)) {}
  void viewDidLoad() override {
    ui::ViewController::viewDidLoad();
    setTitle(title_);
    view()->setBackgroundColor(ui::Color::white());
    const ui::Rect b = view()->bounds();
    const ui::Rect f = shown_->frame();
    // Keeps the view's own size and centres it across the page: 120 wide on a 320 wide page starts
    // at x 100.
    shown_->setFrame(ui::Rect((b.width() - f.width()) / 2, 120, f.width(), f.height()));
    view()->addSubview(shown_);
  }

 private:
  std::string title_;
  ui::ViewPtr shown_;
};

std::optional<int64_t> wholeNumber(const std::string& s) {
  // A sign, a blank or a decimal point gives no value. Eighteen digits stay below the int64_t
  // limit of about 9.2e18, so stoll cannot overflow.
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(s);
}

}  // namespace

void registerBubblePages() {
  installAlertPictures();
  ui::PageRegistry::add("BubblePage", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    auto idx = args.size() == 1 ? wholeNumber(args[0]) : std::nullopt;
    // wholeNumber accepts values far above 32 bits, so the range is checked before the cast.
    if (!idx || *idx > INT32_MAX) return nullptr;
    return std::make_shared<BubblePage>(static_cast<int32_t>(*idx));
  });
  ui::PageRegistry::add("MQPlayerView", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    auto rowid = args.size() == 1 ? wholeNumber(args[0]) : std::nullopt;
    if (!rowid) return nullptr;
    // The row's conversation, then the whole row from it.
    const DQMsg head = DBManager::sharedService().msgDB_getMsgFromID(*rowid);
    std::optional<DQMsg> found;
    // An idx of 0 counts as no such row: the search is skipped and no page is made.
    if (head.idx != 0)
      for (const auto& r : DBManager::sharedService().msgDB_fetchAllWithLimit(head.idx, 0))
        if (r._id.value_or(0) == *rowid) found = dqmsg::fromRecord(r);
    if (!found) return nullptr;
    const DQMsg& m = *found;
    auto player = std::make_shared<MQPlayerView>(ui::Rect(0, 0, 120, 40), m);
    const std::string content = m.content.value_or("");
    // The length follows a marker of four characters, so "(Vm)12" gives 12. Text shorter than the
    // marker gives 5.
    player->setDuration(content.size() < 4 ? 5 : std::atoi(content.c_str() + 4));
    player->setAccessibilityIdentifier("MQPlayerView");
    return std::make_shared<OneViewPage>("Voice memo " + std::to_string(*rowid), player);
  });
  ui::PageRegistry::add("ForbiddenView", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (!args.empty()) return nullptr;
    auto sign = std::make_shared<ForbiddenView>(ui::Rect(0, 0, 100, 115));
    sign->setAccessibilityIdentifier("ForbiddenView");
    return std::make_shared<OneViewPage>("Forbidden", sign);
  });
}

// ---- the shared alert's pictures

namespace {

bool plainDocumentsName(const std::string& name) {
  // The name is appended to the Documents path, so it has to be a single component: "a/b.jpg" and
  // ".." are refused.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// A picture view |height| high, as wide as the picture's aspect gives, centred in 280 at |y|.
ui::ViewPtr centredPicture(const ui::Image& image, double height, double y) {
  const ui::Size s = image.size;
  // A 200 by 100 picture at height 100 becomes 200 wide and starts at x 40. A picture without a
  // size gets a square.
  const double w = s.width > 0 && s.height > 0 ? height * s.width / s.height : height;
  auto v = std::make_shared<ui::ImageView>(ui::Rect((280 - w) / 2, y, w, height));
  v->setImage(image);
  return v;
}

// Answers the view to show in place of the label, or null when the text has no known marker and no
// smiley. The markers at the start are tried before the smiley search.
ui::ViewPtr alertPictures(GRAlertView& alert, ui::Label& label) {
  const std::string text = label.text();
  auto starts = [&](std::string_view p) { return text.compare(0, p.size(), p) == 0; };
  const bool pad = platform::Device::isTablet();
  if (starts(dqmsg::kPictureMarker)) {
    // Only a plain name in Documents is read; anything else shows the placeholder.
    ui::Image image;
    const std::string name = alert.msg() ? alert.msg()->attachPath.value_or("") : "";
    if (plainDocumentsName(name)) image = ui::ImageResources::fromFile(platform::Paths::documents() / name);
    // A refused name leaves the image without a size, so it ends at the placeholder like a file
    // that gives no picture.
    if (image.size.width <= 0 || image.size.height <= 0) image = ui::ImageResources::named("missing.png");
    return centredPicture(image, 100, 50);
  }
  if (starts(dqmsg::kVoiceMarker)) return centredPicture(ui::ImageResources::named("sm67.png"), 80, 45);
  if (starts("(g.f")) {
    auto h = std::make_shared<DQHeadline>(ui::Rect(100, 45, 100, 100), pad);
    h->setBackgroundColor(ui::Color::clear());
    h->refreshAttributedLabelAutoAdjustWithFont(text, 0, std::nullopt);
    return h;
  }
  if (NSBubbleData::searchSmileys(text)) {
    // Takes the label's own frame and font, so the text with smileys stands where the plain text
    // stood.
    auto h = std::make_shared<DQHeadline>(label.frame(), pad);
    h->setBackgroundColor(ui::Color::clear());
    h->refreshAttributedLabelAutoAdjustWithFont(text, 2, label.font());
    return h;
  }
  return nullptr;
}

}  // namespace

void installAlertPictures() { GRAlertView::setLabelSubstitution(alertPictures); }
