// Bubble taps, the bubble menu and the photo taps.
#include "messaging/bubble_taps.h"

#include <cmath>
#include <cstdio>

#include "http/files.h"
#include "messaging/bubble_table.h"
#include "messaging/bubble_voice.h"
#include "messaging/map_view_controller.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/image_resources.h"
#include "ui/media_player.h"
#include "ui/navigation_controller.h"
#include "ui/pasteboard.h"
#include "utils/geo.h"

namespace {

// Turns touches on a chat bubble into actions, choosing by the message's direction (type), status
// and attachment kind. attach() puts the recognizers on a cell; their handlers call singleTap() or
// longPress() with that cell, and the menu's choice is carried out by perform(). Pages open over
// the chat page held by MsgPageBoard, and without one they do not open. Attachment names go
// through documentsFile() before a file is read, shown or downloaded.
constexpr const char* kTapTag = "UIBubbleTableViewCell";

// compare() clips the count to the length of s, so text shorter than the prefix is simply unequal
// and needs no length check.
bool beginsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// A plain file name under Documents (no folder, no ".."), as its full path.
std::optional<std::filesystem::path> documentsFile(const std::optional<std::string>& name) {
  // A name that httpPlainFileName would change is refused, not used in its changed form, so the
  // result is Documents plus exactly the stored name.
  if (!name) return std::nullopt;
  auto plain = httpPlainFileName(*name);
  if (!plain || *plain != *name) return std::nullopt;
  return platform::Paths::documents() / *name;
}

bool isVideoPath(std::string path) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of UTF-8 names can be. The path is taken by value so that it can be lowered in place.
  for (auto& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path.find(".mp4") != std::string::npos || path.find(".mov") != std::string::npos ||
         path.find(".3gp") != std::string::npos;
}

bool isDownloadKind(int kind) {
  return kind == 1 || kind == 2 || kind == 8 || kind == 20 || kind == 21 || kind == 23;
}

// Pushes |page| where the chat page shows its pages.
void showPage(const ui::ViewControllerPtr& page, bool modalOnPhone) {
  // Phones present the page modally when modalOnPhone is set. Otherwise it is pushed, or presented
  // when the chat page has no navigation controller.
  auto chat = MsgPageBoard::instance();
  if (!chat) return;
  auto* nav = chat->navigationController();
  if (modalOnPhone && !platform::Device::isTablet()) {
    chat->present(page, true);
  } else if (nav) {
    nav->pushViewController(page, true);
  } else {
    chat->present(page, true);
  }
}

}  // namespace

ConversationPhotoBrowser::ConversationPhotoBrowser(std::vector<ui::BrowserPhoto> photos)
    : ui::PhotoBrowser(nullptr), photos_(std::move(photos)) {
  // The source is set here and not passed to the base constructor, because photos_ is filled only
  // after the base is built.
  setDataSource(this);
}

std::optional<ui::BrowserPhoto> ConversationPhotoBrowser::photoBrowserPhotoAtIndex(ui::PhotoBrowser&, size_t index) {
  if (index >= photos_.size()) return std::nullopt;
  return photos_[index];
}

namespace bubbletaps {

// For example, type 2 with status 1 and attachment 2 gives Delete alone, while the same message
// with another status gives Delete, Resend and Copy. Download is offered only for messages of
// other types whose kind isDownloadKind() accepts.
std::vector<ui::MenuItem> menuItemsFor(const DQMsg& m) {
  const ui::MenuItem del{"Delete", "deletesimple:"}, resend{"Resend", "resend:"}, copy{"Copy", "copypaste:"},
      download{"Download", "redownload:"};
  if (m.type == 2) {
    if (m.status != 1) return {del, resend, copy};
    if (m.attachment != 0) return {del};
    return {del, copy};
  }
  if (isDownloadKind(m.attachment)) return {del, download, copy};
  return {del, copy};
}

// Only the type decides here; status and kind narrow the choice in menuItemsFor(), so an action
// added to that menu must be accepted here too.
bool canPerformAction(const DQMsg& m, const std::string& action) {
  if (m.type == 2) return action == "deletesimple:" || action == "resend:" || action == "copypaste:";
  return action == "save:" || action == "deletesimple:" || action == "copypaste:" || action == "redownload:";
}

std::optional<std::string> urlForText(const std::string& text) {
  const auto links = NSBubbleData::urlValidation(text);
  // A link wins over phone numbers: once one is found, the numbers are not looked at, even if the
  // link is then refused.
  if (!links.empty()) {
    const std::string& l = links.front();
    for (const char* scheme : {"http://", "https://", "Http://", "Https://"})
      if (beginsWith(l, scheme)) return l;
    // Only web links open: a link with another scheme opens nothing.
    if (l.find("://") != std::string::npos) return std::nullopt;
    return "http://" + l;
  }
  const auto phones = NSBubbleData::addPhoneNumArr(text);
  // With two or more numbers there is no telling which one was meant, so nothing opens.
  if (phones.size() == 1) return "tel://" + phones.front();
  return std::nullopt;
}

std::optional<std::pair<double, double>> locationOf(const std::string& text) {
  double lat = 0, lon = 0;
  // Written with a blank after the comma, read with or without it.
  if (std::sscanf(text.c_str(), "here I am (%lf,%lf)", &lat, &lon) != 2) return std::nullopt;
  if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 || std::fabs(lon) > 180) return std::nullopt;
  return std::make_pair(lat, lon);
}

std::vector<ui::BrowserPhoto> loadATTachMessageFromDB(int32_t idx) {
  std::vector<ui::BrowserPhoto> photos;
  const auto rows = DBManager::sharedService().msgDB_fetchAllWithLimit(idx, 0);
  // The rows are walked backwards to give the browser its oldest-first order.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const DQMsg m = dqmsg::fromRecord(*it);
    if (m.attachment != dqmsg::kPicture || !m.attachPath) continue;
    ui::BrowserPhoto p;
    if (auto file = documentsFile(m.attachPath)) {
      p.path = file->string();
      p.image = ui::ImageResources::fromFile(*file);
    } else {
      // A name that documentsFile() refuses still gets an entry with its path, but no image is
      // loaded from it.
      p.path = (platform::Paths::documents() / *m.attachPath).string();
    }
    photos.push_back(std::move(p));
  }
  return photos;
}

size_t browserStartIndex(const std::vector<ui::BrowserPhoto>& photos, const std::string& path) {
  for (size_t i = 0; i < photos.size(); ++i)
    if (photos[i].path == path) return i;
  // The empty case is apart because size() - 1 would wrap round. With four photos and no match the
  // start is 3.
  return photos.empty() ? 0 : photos.size() - 1;
}

void attach(UIBubbleTableViewCell& cell) {
  if (!cell.data) return;
  // The loop runs over a copy of the list because removing a recognizer changes the original. Only
  // the two classes added below are taken off, so repeated layouts do not stack them and other
  // recognizers stay.
  for (auto& g : std::vector<std::shared_ptr<ui::GestureRecognizer>>(cell.gestureRecognizers()))
    if (dynamic_cast<SingleTapGestureRecognizer*>(g.get()) || dynamic_cast<LongPressRecognizer*>(g.get()))
      cell.removeGestureRecognizer(g.get());
  // The handlers hold the cell weakly: the cell owns its recognizers, so a strong pointer would
  // form a cycle and keep it alive.
  std::weak_ptr<ui::View> weak = cell.weak_from_this();
  auto press = std::make_shared<LongPressRecognizer>();
  press->msg = cell.data->msg;
  press->setMinimumPressDuration(0.5);
  press->addTarget([weak](ui::GestureRecognizer& g) {
    auto c = std::dynamic_pointer_cast<UIBubbleTableViewCell>(weak.lock());
    // Began comes once per press, so the menu opens while the finger is still down and not again
    // on release.
    if (c && g.state() == ui::GestureState::Began) longPress(*c, static_cast<LongPressRecognizer&>(g));
  });
  auto tap = std::make_shared<SingleTapGestureRecognizer>();
  tap->msg = cell.data->msg;
  tap->addTarget([weak](ui::GestureRecognizer& g) {
    auto c = std::dynamic_pointer_cast<UIBubbleTableViewCell>(weak.lock());
    if (c && g.state() == ui::GestureState::Ended) singleTap(*c, g.locationInView());
  });
  cell.addGestureRecognizer(press);
  cell.addGestureRecognizer(tap);
  if (auto* avatar = cell.avatarImage()) {
    avatar->setUserInteractionEnabled(true);
    // The handler keeps its own copy of the message, so it does not depend on what the cell holds
    // later.
    const DQMsg m = cell.data->msg;
    avatar->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([m](ui::GestureRecognizer&) {
      didClickAvatarImage(m);
    }));
  }
}

bool singleTap(UIBubbleTableViewCell& cell, ui::Point at) {
  if (auto page = MsgPageBoard::instance()) page->dismissToolBar(true);
  if (!cell.data || !cell.customView) return false;
  const ui::Rect f = cell.customView->frameInWindow();
  const ui::Rect c = cell.frameInWindow();
  // The tap is moved from cell to window coordinates to match the bubble's frame. In a cell at
  // window y 200, a tap at 15 becomes 215.
  const double x = at.x + c.x(), y = at.y + c.y();
  if (x < f.x() || x > f.maxX() || y < f.y()) return false;
  const DQMsg& m = cell.data->msg;
  // The log names the kind and the row, never the text.
  ZLOGI(kTapTag) << "~~~img content: kind " << m.attachment << " row " << m._id;
  const std::string text = m.content.value_or("");
  switch (m.attachment) {
    case 0: {
      if (beginsWith(text, "here I am (")) {
        auto where = locationOf(text);
        // Text that begins like a location but cannot be read ends here as a handled tap and is
        // not searched for links.
        if (!where) return true;
        // The message's WGS-84 position is shifted to GCJ-02, the datum used by maps of mainland
        // China.
        const auto gcj = geo::wgs84ToGcj02({where->first, where->second});
        auto map = std::make_shared<MapViewController>();
        map->showNumPins = m.type == 2 ? 1 : 2;
        map->currentUserIdx = m.idx;
        map->lat = static_cast<float>(gcj.latitude);
        map->lon = static_cast<float>(gcj.longitude);
        map->tracking = false;
        map->setHidesBottomBarWhenPushed(true);
        showPage(map, false);
        return true;
      }
      if (auto url = urlForText(text)) ui::Application::shared().openURL(*url);
      return true;
    }
    case 1:
    case 20:
      // The service plays the sound while the strip only runs its countdown; neither waits for the
      // other.
      if (DQService::exists()) DQService::sharedService().playVoiceMsg(m);
      if (auto voice = std::dynamic_pointer_cast<DQVoicePlayView>(cell.customView)) voice->play();
      return true;
    case 2:
    case 21: {
      auto photos = loadATTachMessageFromDB(m.idx);
      const auto file = documentsFile(m.attachPath);
      // An unusable name leaves the path empty, so it matches no photo and is not added; the
      // browser then starts at the last one.
      const std::string path = file ? file->string() : std::string();
      std::error_code ec;
      const bool readable = file && std::filesystem::is_regular_file(*file, ec);
      const bool listed = std::any_of(photos.begin(), photos.end(), [&](const auto& p) { return p.path == path; });
      if (!listed && readable) photos.push_back({ui::ImageResources::fromFile(*file), {}, path, {}});
      // The index must be taken before the list is moved into the browser on the way to showing
      // it.
      const size_t index = browserStartIndex(photos, path);
      ZLOGI(kTapTag) << "index == " << index;
      auto browser = std::make_shared<ConversationPhotoBrowser>(std::move(photos));
      browser->setCurrentPhotoIndex(index);
      showPage(browser, true);
      return true;
    }
    case 8:
    case 23: {
      const auto file = documentsFile(m.attachPath);
      if (!file) return true;
      // Only phones use the movie player; on tablets videos go to the file viewer like other
      // files.
      if (!platform::Device::isTablet() && isVideoPath(file->string())) {
        showPage(std::make_shared<ui::MoviePlayerViewController>(file->string()), true);
        return true;
      }
      if (auto page = MsgPageBoard::instance())
        MsgPageOpeners::get().open(*page, "DQFileViewer", m.idx, 0, {file->string()});
      return true;
    }
    case 16:
    case 24: {
      if (!m.url || m.url->empty()) return true;
      if (!beginsWith(*m.url, "http://") && !beginsWith(*m.url, "https://")) return true;
      // The page also gets the first line of the text. When there is no line break, find() returns
      // npos and substr() takes the whole text.
      if (auto page = MsgPageBoard::instance())
        MsgPageOpeners::get().open(*page, "DQWebViewBoard", m.idx, 0, {*m.url, text.substr(0, text.find('\n'))});
      return true;
    }
    default:
      return true;
  }
}

void longPress(UIBubbleTableViewCell& cell, const LongPressRecognizer& press) {
  if (!cell.data || !cell.customView) return;
  ZLOGI(kTapTag) << "Long press begin";
  // A path of section 0, row 0 counts as not set, and the cell then keeps its own.
  cell.indexPath = press.indexPath.section || press.indexPath.row ? press.indexPath : cell.indexPath;
  auto& menu = ui::MenuController::sharedMenuController();
  // The earlier menu is hidden before the new observer is added, so that this hide is not the one
  // it answers.
  menu.setMenuVisible(false);
  if (auto bar = FaceToolBar::getInstance(); bar && bar->textView().isFirstResponder()) {
    // The keyboard stays up: the cell answers the menu through the text view.
    bar->textView().setOverrideNextResponder(&cell);
    std::weak_ptr<FaceToolBar> weakBar = bar;
    // The observer needs its own number, known only once addWillHideObserver() has returned; the
    // shared int carries it into the handler.
    auto token = std::make_shared<int>(0);
    *token = menu.addWillHideObserver([weakBar, token] {
      if (auto b = weakBar.lock()) b->textView().setOverrideNextResponder(nullptr);
      // Removal is posted to the run loop so that the observer is not taken away while it is being
      // called.
      platform::RunLoop::main().post([t = *token] { ui::MenuController::sharedMenuController().removeWillHideObserver(t); });
    });
  }
  menu.setMenuItems(menuItemsFor(cell.data->msg));
  menu.setTargetRectInView(ui::Rect(0, 0, 5, 5), *cell.customView);
  menu.setMenuVisible(true, true);
}

void perform(UIBubbleTableViewCell& cell, const std::string& action) {
  if (!cell.data) return;
  // A copy is used because deleting can change the cell's data, and the resend worker needs a
  // message that outlives this call.
  const DQMsg m = cell.data->msg;
  if (action == "deletesimple:") {
    if (auto page = MsgPageBoard::instance()) page->deleteMsg(m);
  } else if (action == "copypaste:") {
    if (m.attachment == 2 || m.attachment == 21) {
      if (auto file = documentsFile(m.attachPath)) ui::Pasteboard::generalPasteboard().setImage(ui::ImageResources::fromFile(*file));
    } else if (m.attachment == 0) {
      ui::Pasteboard::generalPasteboard().setString(m.content.value_or(""));
      ZLOGI(kTapTag) << "copy string of row " << m._id;
    }
  } else if (action == "resend:") {
    if (DQService::exists())
      DQService::sharedService().spawnWorker("resend", [m](std::stop_token stop) {
        DQService::sharedService().sendPendingMessageThread(stop, m);
      });
  } else if (action == "redownload:") {
    // The request carries the bare file name, not the full path; documentsFile() serves here only
    // as a check.
    if (m.url && !m.url->empty() && documentsFile(m.attachPath)) {
      ZLOGI(kTapTag) << "redownload row " << m._id;
      DQSmsParse::shareInstance().downloadAttachThreadCall(DQDownloadRequest{*m.url, *m.attachPath, m});
    } else {
      ZLOGI(kTapTag) << "redownload url or path is missing";
    }
  }
}

void didClickAvatarImage(const DQMsg& m) {
  // A member's photo opens the chat with that member. Otherwise the time line is asked for: type 1
  // with idx 42 posts "42", and other types post the user's own myIDX.
  if (m.member_idx > 0) {
    if (DQService::exists()) DQService::sharedService().launchMsgPage(m.member_idx, false);
    return;
  }
  const int32_t idx = m.type == 1 ? m.idx : static_cast<int32_t>(Preference::readInt("myIDX"));
  platform::NotificationCenter::defaultCenter().post("showTimeLine", nullptr, {{"idx", std::to_string(idx)}});
}

}  // namespace bubbletaps
