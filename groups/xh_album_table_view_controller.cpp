// The timeline page.
#include "groups/xh_album_table_view_controller.h"

#include "groups/timeline_composer.h"
#include "groups/timeline_requests.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/log.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/date_formatter.h"
#include "ui/date_styles.h"
#include "ui/gesture.h"
#include "ui/tab_bar_controller.h"
#include "settings/widgets/request_classes.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Runs one user's timeline page: a table of posts under a cover header, filled by a read from the
// server. Loading, a pull, a change of owner and the kRequest notification lead to request(),
// whose reply replaces posts_ and reloads the table. buttonTag 10001 selects the own timeline with
// its compose button; with another tag the header shows the user in currentUserIdx. Set both
// before the page loads or appears, since the header is built from them. Closures that capture the
// page also hold a copy of alive_ and test it before they touch the page.
constexpr const char* kPageTag = "XHAlbumTableViewController";

// The page that loaded last and its navigation controller.
std::weak_ptr<ui::ViewController>& lastPage() {
  static std::weak_ptr<ui::ViewController> page;
  return page;
}

std::string infoLine() {
  ui::DateFormatter f(ui::datePatternForStyles(ui::DateStyle::Medium, ui::DateStyle::Short));
  return f.stringFromDate(platform::Clock::current().now());
}

}  // namespace

XHAlbumTableViewCell::XHAlbumTableViewCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, "albumTableViewCellIdentifier") {
  albumView = std::make_shared<XHAlbumRichTextView>(ui::Rect(0, 0, ui::Screen::main().bounds().width(), 40));
  contentView().addSubview(albumView);
  setSelectionStyle(ui::TableViewCellSelectionStyle::None);
}

// Closures share the flag behind alive_ and can outlive the page, so clearing it here keeps a late
// tap, reply or notification from touching the destroyed page.
XHAlbumTableViewController::~XHAlbumTableViewController() { *alive_ = false; }

// The page is remembered weakly, so the result is null once it is destroyed. The returned raw
// pointer does not keep the page alive either.
XHAlbumTableViewController* XHAlbumTableViewController::getInstance() {
  return dynamic_cast<XHAlbumTableViewController*>(lastPage().lock().get());
}

ui::NavigationController* XHAlbumTableViewController::getNavController() {
  auto page = lastPage().lock();
  return page ? page->navigationController() : nullptr;
}

ui::BarButtonItemPtr XHAlbumTableViewController::makeComposeButton() {
  auto alive = alive_;
  auto item = std::make_shared<ui::BarButtonItem>(ui::Image::named("compose.png"), ui::BarButtonItem::Style::Bordered,
                                                  [this, alive](ui::BarButtonItem&) {
                                                    if (*alive) compose();
                                                  });
  item->setTitle("compose");
  return item;
}

// table_ has to exist before the later steps: the reply to request() reloads it, and building the
// header adds the refresh control to it. The read starts before the header is built, so the reply
// handlers must cope with a null refresh_.
void XHAlbumTableViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  table_ = std::make_shared<ui::TableView>(view()->bounds(), ui::TableViewStyle::Plain);
  table_->setAccessibilityIdentifier("timeline");
  table_->setDataSource(this);
  table_->setDelegate(this);
  view()->addSubview(table_);
  request();
  setTitle(ui::localizedText("Timeline"));
  albumHeaderContainerViewPathCover();
  table_->setTableHeaderView(cover_);
  auto& center = platform::NotificationCenter::defaultCenter();
  auto alive = alive_;
  requestObserver_ = platform::ScopedObserver(center, center.addObserver(timeline::kRequest, [this, alive](const auto&) {
    if (*alive) request();
  }));
  const auto b = view()->bounds();
  table_->setFrame(ui::Rect(0, -64, b.width(), b.height()));
  lastPage() = weak_from_this();
  if (buttonTag == 10001) {
    composeBtn = makeComposeButton();
    navigationItem().setRightBarButtonItem(composeBtn);
  }
}

void XHAlbumTableViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // viewDidLoad() runs once per page, so a page that comes back to the front has to name itself
  // here again for getInstance() and getNavController().
  lastPage() = weak_from_this();
  // The tablet's fifth tab is made once, before the left pane names its owner: a page shown for
  // another owner than its header was built for builds the header again and reads again.
  if (cover_ && (builtTag_ != buttonTag || builtUser_ != currentUserIdx)) {
    // The old header and refresh control go first, because the build adds a new control to table_.
    // cover_ must be null by then, as the build method returns an existing cover unchanged.
    table_->setTableHeaderView(nullptr);
    if (refresh_) refresh_->removeFromSuperview();
    cover_.reset();
    albumHeaderContainerViewPathCover();
    table_->setTableHeaderView(cover_);
    composeBtn = buttonTag == 10001 ? makeComposeButton() : nullptr;
    navigationItem().setRightBarButtonItem(composeBtn);
    // Clearing and reloading at once takes the former owner's rows off the screen while the new
    // read runs. The new serial in request() then drops a reply still due for that owner.
    posts_.clear();
    table_->reloadData();
    request();
  }
  // On the tablet the right pane's navigation bar shows the pane's item: the title and the
  // compose button go there.
  if (auto* tabs = tabBarController(); tabs && platform::Device::isTablet()) {
    tabs->navigationItem().setTitle(ui::localizedText("Timeline"));
    if (buttonTag == 10001) {
      paneComposeBtn_ = makeComposeButton();
      tabs->navigationItem().setRightBarButtonItem(paneComposeBtn_);
    }
  }
}

void XHAlbumTableViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  auto* tabs = tabBarController();
  // The bar belongs to the tab bar controller, so it is cleared only while it still holds this
  // page's button; one set by another page in the meantime stays.
  if (tabs && paneComposeBtn_ && tabs->navigationItem().rightBarButtonItem() == paneComposeBtn_)
    tabs->navigationItem().setRightBarButtonItems({});
  paneComposeBtn_.reset();
}

// Builds the header on the first call and returns the same view afterwards. builtTag_ and
// builtUser_ record what it was built for, so viewWillAppear() can tell when it is outdated.
ui::View& XHAlbumTableViewController::albumHeaderContainerViewPathCover() {
  if (cover_) return *cover_;
  builtTag_ = buttonTag;
  builtUser_ = currentUserIdx;
  const double w = view()->bounds().width();
  cover_ = std::make_shared<ui::View>(ui::Rect(0, 0, w, 200));
  cover_->setAccessibilityIdentifier("cover");
  auto background = std::make_shared<ui::ImageView>(ui::Image::named("AlbumHeaderBackgrounImage"));
  background->setFrame(ui::Rect(0, 0, w, 200));
  cover_->addSubview(background);
  auto avatar = std::make_shared<ui::Button>(ui::Rect(15, 130, 66, 66));
  avatar->setAccessibilityIdentifier("avatar");
  auto alive = alive_;
  avatar->addTarget(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control&) {
    if (*alive) ClickHeadImage();
  });
  auto name = std::make_shared<ui::Label>(ui::Rect(90, 140, w - 100, 22));
  name->setAccessibilityIdentifier("coverName");
  auto info = std::make_shared<ui::Label>(ui::Rect(90, 165, w - 100, 18));
  info->setAccessibilityIdentifier("coverInfo");
  info->setText(infoLine());
  if (buttonTag == 10001) {
    name->setText(myName);
    XHStoreManager::shareStoreManager().setMySelfnickName(myName);
    avatar->setImage(ui::Image::named(XHAlbum::photoName(0)));
    Preference::writeBoolWithVal("mySpace", true);
  } else {
    Preference::writeBoolWithVal("mySpace", false);
    avatar->setImage(ui::Image::named(XHAlbum::photoName(currentUserIdx)));
    auto user = AllUsers::getUser(static_cast<int32_t>(currentUserIdx));
    name->setText(user ? user->nickname() : "");
  }
  cover_->addSubview(avatar);
  cover_->addSubview(name);
  cover_->addSubview(info);
  refresh_ = std::make_shared<ui::RefreshControl>(60);
  refresh_->setRefreshingAction([this, alive] {
    if (*alive) request();
  });
  table_->addSubview(refresh_);
  return *cover_;
}

// Asks for the first 20 posts, with offset 0 on each call, so a reply replaces posts_ and is not
// appended. Without a URL the method returns before raising readSerial_, and a read already under
// way still counts as the newest.
void XHAlbumTableViewController::request() {
  auto url = timeline::timelineUrl("timelineread.php");
  if (!url) {
    ZLOGE(kPageTag) << "no timeline host";
    return;
  }
  // If read 1 is still open when read 2 starts, readSerial_ is 2, so the reply to read 1 fails the
  // comparison and is dropped, whichever reply arrives first.
  const uint64_t serial = ++readSerial_;
  auto alive = alive_;
  timeline::post(
      *url,
      {{"visitor", std::to_string(Preference::readInt("myIDX"))},
       {"id", std::to_string(currentUserIdx)},
       {"offset", "0"},
       {"limit", "20"}},
      [this, alive, serial](const std::string& body) {
        // alive must be tested first: readSerial_ is a member, and the short circuit keeps it from
        // being read after the page is destroyed.
        if (!*alive || serial != readSerial_) return;  // a newer read is on its way
        posts_ = XHStoreManager::shareStoreManager().getCommentConfigureArray(
            isValidUtf8(body) ? std::optional<std::string>(body) : std::nullopt);
        if (refresh_ && refresh_->isRefreshing()) refresh_->endRefreshing();
        table_->reloadData();
      },
      [this, alive, serial](const HttpError& e) {
        ZLOGE(kPageTag) << "timeline read failed: " << e.status << " " << e.message;
        // A failed read leaves posts_ as it was. When an older read fails, the spinner is left for
        // the newer one to end.
        if (*alive && serial == readSerial_ && refresh_ && refresh_->isRefreshing()) refresh_->endRefreshing();
      });
}

void XHAlbumTableViewController::pull() {
  if (refresh_ && !refresh_->isRefreshing()) refresh_->beginRefreshing();
  request();
}

void XHAlbumTableViewController::compose() {
  auto composer = std::make_shared<RRSendMessageViewController>();
  composer->userIDX = static_cast<int32_t>(currentUserIdx);
  if (auto* nav = navigationController()) nav->pushViewController(composer, true);
}

// Shows the owner's photo large over a dark backdrop until a tap. On a screen of 320 by 568 the
// photo gets y = (568 - 320) / 2 - 64 = 60 and a side of 320.
void XHAlbumTableViewController::ClickHeadImage() {
  const auto screen = ui::Screen::main().bounds();
  backdrop_ = std::make_shared<ui::View>(screen);
  backdrop_->setBackgroundColor(ui::Color::black());
  backdrop_->setAccessibilityIdentifier("bigImageBackdrop");
  const bool mine = Preference::readBool("mySpace");
  bigImage_ = std::make_shared<ui::ImageView>(ui::Image::named(XHAlbum::photoName(mine ? 0 : currentUserIdx)));
  bigImage_->setAccessibilityIdentifier("bigImage");
  bigImage_->setUserInteractionEnabled(true);
  backdrop_->setUserInteractionEnabled(true);
  auto alive = alive_;
  // The backdrop comes first so that the photo is added after it and lies on top. Both get a
  // recognizer, so a tap beside the photo closes it too.
  for (const auto& v : std::vector<ui::ViewPtr>{backdrop_, bigImage_}) {
    v->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([this, alive](ui::GestureRecognizer&) {
      if (*alive) touchOnBigImage();
    }));
    view()->addSubview(v);
  }
  // The animation's end: a square as wide as the screen, the backdrop at 0.9.
  bigImage_->setFrame(ui::Rect(0, (screen.height() - screen.width()) / 2 - 64, screen.width(), screen.width()));
  backdrop_->setAlpha(0.9);
}

void XHAlbumTableViewController::touchOnBigImage() {
  if (bigImage_) bigImage_->removeFromSuperview();
  if (backdrop_) backdrop_->removeFromSuperview();
  bigImage_.reset();
  backdrop_.reset();
}

// Builds the bar on the first call and hands out the same view later. textField is null until
// then, which sendComment() checks. The caller has to add the bar to a view.
std::shared_ptr<ui::View> XHAlbumTableViewController::commentView() {
  if (!commentView_) {
    const double w = view()->bounds().width();
    commentView_ = std::make_shared<ui::View>(ui::Rect(0, view()->bounds().height() - 80, w, 80));
    commentView_->setBackgroundColor(ui::Color::lightGray());
    commentView_->setAccessibilityIdentifier("commentBar");
    textField = std::make_shared<ui::TextField>(ui::Rect(10, 20, w - 90, 40));
    textField->setPlaceholder("说点什么吧");
    textField->setAccessibilityIdentifier("commentBarText");
    textField->setDelegate(this);
    sendButton = std::make_shared<ui::Button>(ui::Rect(w - 70, 20, 60, 40), ui::ButtonType::System);
    sendButton->setTitle("send");
    sendButton->setAccessibilityIdentifier("commentBarSend");
    auto alive = alive_;
    sendButton->addTarget(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control&) {
      if (*alive) sendComment();
    });
    commentView_->addSubview(textField);
    commentView_->addSubview(sendButton);
    // The bar's bottom edge follows the keyboard's top while the bar's field has it, and goes
    // back to the page's bottom when the keyboard goes.
    auto& center = platform::NotificationCenter::defaultCenter();
    keyboardShown_ = platform::ScopedObserver(
        center, center.addObserver("UIKeyboardWillShowNotification", [this, alive](const platform::Notification& n) {
          // The keyboard may have been raised by a field elsewhere, so the bar moves only if its
          // own field has the focus.
          if (!*alive || ui::currentFirstResponder() != textField.get()) return;
          const auto& end = n.userInfo.is_object() ? n.userInfo.value("UIKeyboardFrameEndUserInfoKey", nlohmann::json())
                                                   : nlohmann::json();
          if (!end.is_array() || end.size() != 4 || !end[1].is_number()) return;
          // The keyboard's top comes in window coordinates, while the bar's frame uses the page's.
          // With the page at y 64 and a keyboard top of 352, top is 288 and the bar moves to y
          // 208.
          const double top = end[1].get<double>() - view()->frameInWindow().y();
          const double h = view()->bounds().height();
          auto f = commentView_->frame();
          commentView_->setFrame(ui::Rect(f.x(), std::min(top, h) - 80, f.width(), 80));
        }));
    keyboardHidden_ = platform::ScopedObserver(
        center, center.addObserver("UIKeyboardWillHideNotification", [this, alive](const platform::Notification&) {
          if (!*alive) return;
          auto f = commentView_->frame();
          commentView_->setFrame(ui::Rect(f.x(), view()->bounds().height() - 80, f.width(), 80));
        }));
  }
  return commentView_;
}

// Takes the first row the table lists as visible that has an entry in posts_. Before viewDidLoad()
// there is no table, and the result is null.
XHAlbumPtr XHAlbumTableViewController::viewedPost() {
  if (!table_) return nullptr;
  for (const auto& p : table_->indexPathsForVisibleRows())
    if (p.section == 0 && p.row >= 0 && static_cast<size_t>(p.row) < posts_.size()) return posts_[static_cast<size_t>(p.row)];
  return nullptr;
}

void XHAlbumTableViewController::sendComment() {
  if (!textField || textField->text().empty()) return;
  auto post = viewedPost();
  if (!post) return;
  // The callback captures nothing of the page, so it can run after the page is gone; pages still
  // alive read again on kRequest. A false result ends the method with the text still in the field.
  if (!timeline::sendComment(post->postid, textField->text(), [](std::optional<std::string>) {
        platform::NotificationCenter::defaultCenter().post(timeline::kRequest);
      }))
    return;
  textField->setText("");
  textField->resignFirstResponder();
}

bool XHAlbumTableViewController::textFieldShouldReturn(ui::TextField& field) {
  field.resignFirstResponder();
  return true;
}

ui::TableViewCellPtr XHAlbumTableViewController::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<XHAlbumTableViewCell>(table.dequeueReusableCellWithIdentifier("albumTableViewCellIdentifier"));
  if (!cell) cell = std::make_shared<XHAlbumTableViewCell>();
  if (p.row >= 0 && static_cast<size_t>(p.row) < posts_.size()) cell->albumView->setDisplayAlbum(posts_[static_cast<size_t>(p.row)]);
  return cell;
}

// Measures the same post that the cell method shows for this row; a row without a post gets 44.
// Entries of posts_ must not be null, since they are dereferenced here.
double XHAlbumTableViewController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.row < 0 || static_cast<size_t>(p.row) >= posts_.size()) return 44;
  return XHAlbumRichTextView::calculateRichTextHeightWithAlbum(*posts_[static_cast<size_t>(p.row)]);
}

void XHAlbumTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  table.deselectRowAtIndexPath(p, true);
}
