/*
 * Builds the board that names a group, gathers its members and photo, and carries the creation
 * through server, database and first message. pickup() opens a picker, which hands the chosen ids
 * to returnPickedUsersAddressBook(); submit() checks the name and the pick before createGroup()
 * posts them. createReply() then stores the group, sends the greeting, and either uploads the
 * photo or schedules the close. creating_ blocks a second submit while a request runs. Callbacks
 * that may fire late hold alive_ weakly and test it before they touch the board.
 */
#include "groups/group_board.h"

#include <algorithm>
#include <filesystem>

#include "channel/dq_connection.h"
#include "groups/group_page_support.h"
#include "http/http_tool.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/dqmsg.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/shared_alerts.h"
#include "ui/table_view.h"
#include "ui/window.h"
#include "utils/network_state.h"

namespace {

constexpr const char* kBoardTag = "GroupBoard";
// Lowest id treated as a member: smaller ones are left out of the friends list, the request and
// the stored group alike.
constexpr int32_t kBoardFirstRealUser = 50;
const ui::Color kBoardColour = ui::Color::rgb255(63, 88, 114);

// The picker and the sender below are kept in function-local statics, shared by every board and
// built at first use. Empty means the built-in path is taken.
std::function<void(GroupBoard&)>& pickerOpener() {
  static std::function<void(GroupBoard&)> f;
  return f;
}

std::function<void(const std::vector<int32_t>&, int32_t, const std::string&)>& messageSender() {
  static std::function<void(const std::vector<int32_t>&, int32_t, const std::string&)> f;
  return f;
}

// One fixed file for the chosen photo: the picker callback writes it, the upload sends it, and the
// upload's success handler renames it. A newer choice overwrites the older one.
std::filesystem::path tmpPhoto() { return platform::Paths::inbox() / "tmpGroupPhoto.jpg"; }

// The friends list as a stand-in of the user picker: tap friends, then Done.
class FriendPickPage : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  explicit FriendPickPage(std::weak_ptr<GroupBoard> board) : board_(std::move(board)) {
    // Read once, under the users lock, so row numbers keep matching friends_ while the page is
    // open; later changes to the user list do not show here.
    for (const auto& u : DQLock::withUsers([] { return AllUsers::getList(); })) {
      if (u && u->type() != 1 && u->groupId() <= 0 && u->idx() >= kBoardFirstRealUser) friends_.push_back(u);
    }
  }
  // The table points back at this page, so both links are cut in case something else still holds
  // the table. It is null if the page was never loaded.
  ~FriendPickPage() override {
    if (table_) {
      table_->setDataSource(nullptr);
      table_->setDelegate(nullptr);
    }
  }
  void viewDidLoad() override {
    ui::ViewController::viewDidLoad();
    setTitle("MQUserPickUpBoard");
    table_ = std::make_shared<ui::TableView>(view()->bounds(), ui::TableViewStyle::Plain);
    table_->setAccessibilityIdentifier("pickTable");
    table_->setDataSource(this);
    table_->setDelegate(this);
    view()->addSubview(table_);
    navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
        ui::BarButtonItem::SystemItem::Done, [this](ui::BarButtonItem&) {
          // Closing can drop the last outside reference to this page, and picked_ is still read
          // afterwards, so keep holds the page until the handler ends. The board is held weakly by
          // the page and may already be gone.
          auto board = board_.lock();
          auto keep = self();
          // Pushed on the board's own navigation controller, the page has others below it and is
          // popped; as the root of a presented controller it is alone, and the whole controller is
          // dismissed.
          if (auto* nav = navigationController(); nav && nav->viewControllers().size() > 1) {
            nav->popViewController(true);
          } else {
            dismiss(true);
          }
          if (board) board->returnPickedUsersAddressBook(picked_, std::nullopt);
        }));
  }
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return int(friends_.size()); }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath p) override {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "pick");
    const auto& u = friends_[size_t(p.row)];
    cell->textLabel()->setText(u->nickname());
    const bool on = std::find(picked_.begin(), picked_.end(), u->idx()) != picked_.end();
    cell->setAccessoryType(on ? ui::TableViewCellAccessoryType::Checkmark : ui::TableViewCellAccessoryType::None);
    cell->setAccessibilityIdentifier("pick-" + std::to_string(u->idx()));
    return cell;
  }
  // A tap toggles the friend. At 20 picked a further friend is ignored, while tapping a picked one
  // still removes it. The reload redraws the checkmarks, which are worked out from picked_.
  void tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) override {
    const int32_t idx = friends_[size_t(p.row)]->idx();
    if (std::find(picked_.begin(), picked_.end(), idx) != picked_.end()) {
      std::erase(picked_, idx);
    } else if (picked_.size() < 20) {
      picked_.push_back(idx);
    }
    t.reloadData();
  }

 private:
  std::weak_ptr<GroupBoard> board_;
  std::vector<std::shared_ptr<ZunaUser>> friends_;
  std::vector<int32_t> picked_;
  std::shared_ptr<ui::TableView> table_;
};

}  // namespace

// Setting an empty function brings back the friends page.
void GroupBoard::setUserPickerOpener(std::function<void(GroupBoard&)> opener) { pickerOpener() = std::move(opener); }

void GroupBoard::setGroupMessageSender(std::function<void(const std::vector<int32_t>&, int32_t, const std::string&)> sender) {
  messageSender() = std::move(sender);
}

GroupBoard::GroupBoard() : pad_(platform::Device::isTablet()) {}

// The pending close is cancelled, since its task would use the board; the expired flag covers the
// other callbacks.
GroupBoard::~GroupBoard() {
  *alive_ = false;
  if (closeTimer_) closeTimer_->cancel();
}

void GroupBoard::viewDidLoad() {
  InstanceBoard<GroupBoard>::viewDidLoad();
  const double W = pad_ ? 706 : ui::Screen::main().bounds().width();
  view()->setBackgroundColor(kBoardColour);
  auto background = std::make_shared<ui::ImageView>(ui::Screen::main().bounds());
  background->setImage(ui::Image::named("blankbackground"));
  // Added first so that it lies behind the controls added at the end.
  view()->addSubview(background);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Cancel, [this](ui::BarButtonItem&) { quitBoard(); }));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Done, [this](ui::BarButtonItem&) { submit(); }));
  auto title = std::make_shared<ui::Label>(ui::Rect(0, 0, W, 40));
  title->setText(ui::localizedText("CreateGroup"));
  title->setTextColor(pad_ ? ui::Color::white() : ui::Color::black());
  navigationItem().setTitleView(title);
  auto desc = std::make_shared<ui::Label>(ui::Rect(20, 10, W - 40, 100));
  desc->setText(ui::localizedText("GroupDesc"));
  desc->setNumberOfLines(5);
  desc->setTextAlignment(ui::TextAlignment::Center);
  desc->setFont(ui::Font::boldSystemFont(pad_ ? 20 : 15));
  desc->setTextColor(kBoardColour);
  photo_ = std::make_shared<ui::Button>(ui::Rect(W / 2 - 40, 120, 80, 80));
  photo_->setBackgroundImage(ui::Image::named("empty80R.png"));
  photo_->setTitle(ui::localizedText("AddPhoto"));
  photo_->setTitleColor(ui::Color::lightGray());
  photo_->setAccessibilityIdentifier("groupPhoto");
  photo_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { pickupPhoto(); });
  groupname_ = std::make_shared<DQUITextField>(ui::Rect(W / 2 - 110, 215, 220, pad_ ? 60 : 40), pad_);
  groupname_->setPlaceholder(ui::localizedText("GroupName"));
  groupname_->setAccessibilityIdentifier("groupname");
  wait_ = std::make_shared<DQWaitingView>(ui::Rect(W / 2 - 35, pad_ ? 285 : 265, 70, 15));
  picked_ = std::make_shared<ui::View>(ui::Rect(W / 2 - (pad_ ? 240 : 130), pad_ ? 300 : 285, pad_ ? 480 : 260, pad_ ? 120 : 60));
  picked_->setCornerRadius(6);
  picked_->setBackgroundColor(ui::Color::white(0.3));
  // Kept invisible until a pick arrives; returnPickedUsersAddressBook() fades it in.
  picked_->setAlpha(0);
  picked_->setAccessibilityIdentifier("pickedView");
  pick_ = std::make_shared<DQUIButton>(ui::Rect(W / 2 - (pad_ ? 120 : 100), pad_ ? 440 : 355, pad_ ? 240 : 200, pad_ ? 60 : 45));
  pick_->setTitle(ui::localizedText("PickUser"));
  pick_->setTitleColor(ui::Color::white());
  pick_->setBackgroundColor(kBoardColour);
  pick_->setAccessibilityIdentifier("pickUser");
  // Weak, so the callback neither keeps the flag alive nor runs once the board has let go of it.
  std::weak_ptr<bool> alive = alive_;
  pick_->addTarget(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control&) {
    // The button turns over, then the picker opens.
    platform::RunLoop::main().postAfter(std::chrono::milliseconds(500), [this, alive] {
      // The board may have closed during the half second.
      if (alive.lock()) pickup();
    });
  });
  for (ui::ViewPtr v : {ui::ViewPtr(desc), ui::ViewPtr(photo_), ui::ViewPtr(groupname_), ui::ViewPtr(wait_),
                        ui::ViewPtr(picked_), ui::ViewPtr(pick_)})
    view()->addSubview(v);
}

// An installed opener takes over completely. Otherwise the friends page is pushed on a tablet that
// has a navigation controller, and presented in a controller of its own in all other cases, so
// that it has a bar for its Done button.
void GroupBoard::pickup() {
  if (pickerOpener()) return pickerOpener()(*this);
  auto page = std::make_shared<FriendPickPage>(std::static_pointer_cast<GroupBoard>(self()));
  if (auto* nav = navigationController(); nav && pad_) {
    nav->pushViewController(page, true);
  } else {
    present(std::make_shared<ui::NavigationController>(page), true);
  }
}

void GroupBoard::returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& picked,
                                              const std::optional<std::vector<nlohmann::json>>&) {
  // No list or an empty one leaves the earlier pick, and its pictures, as they were.
  if (!picked || picked->empty()) return;
  pickedArray_ = *picked;
  // Walks a copy of the list, because each removal changes the picked view's own subviews.
  for (const auto& v : std::vector<ui::ViewPtr>(picked_->subviews())) v->removeFromSuperview();
  // pickedArray_ keeps only the chosen ids; the 0 for the user's own face goes into this display
  // copy alone.
  std::vector<int32_t> shown = *picked;
  shown.push_back(0);  // the user's own photo
  const int width = pad_ ? 480 : 260;
  // Whole-number spacing with one share more than there are faces. On a phone, three picked and
  // the user make 4 faces: 260 / 5 = 52, so the centres lie at 52, 104, 156 and 208. With 20
  // picked there are 21 faces, 260 / 22 = 11, and the 40-point pictures overlap.
  const int s = width / int(shown.size() + 1);
  const double size = pad_ ? 80 : 40;
  for (size_t i = 0; i < shown.size(); ++i) {
    const double x = s * double(i + 1) - size / 2;
    auto face = std::make_shared<ui::ImageView>(ui::Rect(x, pad_ ? 20 : 10, size, size));
    // The 0 is swapped for the real id only to find the picture; the accessibility identifier
    // stays "picked-0".
    const int32_t idx = shown[i] == 0 ? int32_t(Preference::readInt("myIDX")) : shown[i];
    face->setImage(ui::Image::named("photo_" + std::to_string(idx)));
    face->setShadow({0.3, {0, 2}, 3});
    face->setAccessibilityIdentifier("picked-" + std::to_string(shown[i]));
    picked_->addSubview(face);
  }
  ui::View::animate(1.0, 0, [this] {
    picked_->setAlpha(1);
    auto f = pick_->frame();
    // The button moves to a fixed height below the strip, 370 on a phone, so picking again does
    // not push it further down.
    pick_->setFrame(ui::Rect(f.origin.x, pad_ ? 660 : 370, f.width(), f.height()));
  });
}

// A name counts as ASCII when its characters and bytes are equal in number. "Team" has 4 of each,
// falls short of 6 and returns 6; a two-character Chinese name takes 6 bytes, needs only 2 and
// passes. An empty name has 0 of both, so it returns 6.
std::optional<int> GroupBoard::nameTooShort(const std::string& name) {
  const size_t chars = group_pages::characterCount(name);
  const bool ascii = chars == name.size();
  const int minimum = ascii ? 6 : 2;
  if (chars < size_t(minimum)) return minimum;
  return std::nullopt;
}

// The checks run in order: a running request, the name, then the pick. Only a short name brings up
// an alert; an empty pick returns silently.
void GroupBoard::submit() {
  if (creating_) return;
  if (auto minimum = nameTooShort(groupname_->text())) {
    GRAlertView::CheckLastAlertView();
    auto alert = GRAlertView::SharedAlertView();
    std::string text = ui::localizedText("NameTooShort");
    // The number is put in by hand, replacing the first "%d"; a translation without one is shown
    // unchanged.
    if (auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(*minimum));
    alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(ui::localizedText("Zuna3S"), text, nullptr,
                                                                         ui::localizedText("OK"), {});
    alert->setStyle(3);
    alert->show();
    return;
  }
  if (pickedArray_.empty()) return;
  // Set before createGroup(), which clears it again when there is nothing to send or the request
  // fails.
  creating_ = true;
  wait_->startAnimating();
  createGroup();
}

// Joins the ids with commas, leaving out those below the limit: 12, 51 and 60 become "51,60".
void GroupBoard::createGroup() {
  std::string members;
  for (int32_t idx : pickedArray_) {
    if (idx < kBoardFirstRealUser) continue;
    members += (members.empty() ? "" : ",") + std::to_string(idx);
  }
  // Each id kept has at least two digits, so a single member such as "51" passes and only an empty
  // list stops here.
  if (members.size() <= 1) {
    creating_ = false;
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  HttpTool::postParamsSuccessFailure(
      "http://" + MyServers::getMainPhpServerAddress() + "/onair/create_group.php",
      {{"id", std::to_string(Preference::readInt("myIDX"))}, {"name", groupname_->text()}, {"members", members}},
      [this, alive](const std::string& body) {
        if (alive.lock()) createReply(body);
      },
      [this, alive](const HttpError& e) {
        // Logged before the check because it touches no member of the board, so the failure is
        // recorded even after the board has closed.
        ZLOGW(kBoardTag) << "Error: create_group.php " << (e.isHttpStatus() ? e.status : e.curlCode);
        if (!alive.lock()) return;
        // The board leaves "creating": the user may confirm again.
        creating_ = false;
        wait_->stopAnimating();
      });
}

// Without a group id the board becomes usable again for another try. With one, creating_ stays
// true, so Done cannot create a second group while the board waits to close.
void GroupBoard::createReply(const std::string& body) {
  const std::optional<int32_t> gid = group_pages::createdGroupId(body);
  if (!gid) {
    ZLOGW(kBoardTag) << "create_group.php answered no group id (" << body.size() << " bytes)";
    creating_ = false;
    wait_->stopAnimating();
    return;
  }
  mGroupID_ = *gid;
  const std::string name = groupname_->text();
  auto& db = DBManager::sharedService();
  // Applies the same limit as createGroup(), so the stored members and the receivers of the
  // greeting are the ids the server was given.
  std::erase_if(pickedArray_, [](int32_t idx) { return idx < kBoardFirstRealUser; });
  for (int32_t idx : pickedArray_) db.groupDB_insertIdxWithName(mGroupID_, idx, name);
  ZLOGI(kBoardTag) << "insertGroup " << int(db.evdbm_insertGroupNickname(mGroupID_, name));
  if (messageSender()) {
    messageSender()(pickedArray_, mGroupID_, ":)(Y)");
  } else {
    DQConnection::sendGroupMessageWithGroupIDContent(pickedArray_, mGroupID_, ":)(Y)");
  }
  // With a photo, the close is scheduled by the upload's success handler, so the board outlasts
  // the transfer; without one it closes after three seconds.
  if (groupPhotoCreated_) {
    performUploadGroupPhoto(mGroupID_);
  } else {
    closeAfter(std::chrono::seconds(3));
  }
  if (DQService::exists()) DQService::sharedService().reloadZunaUsers();
  // The group sits in the user list under its id plus kGroupBase, and is moved to the front there
  // under the users lock.
  DQLock::withUsers([gid = mGroupID_] {
    AllUsers::moveToFront(dqmsg::kGroupBase + gid);
    return 0;
  });
}

// The timer is kept so that the destructor can cancel it; the flag is tested as well before the
// board is used.
void GroupBoard::closeAfter(std::chrono::milliseconds delay) {
  std::weak_ptr<bool> alive = alive_;
  closeTimer_ = platform::RunLoop::main().postAfter(delay, [this, alive] {
    if (!alive.lock()) return;
    wait_->stopAnimating();
    quitBoard();
  });
}

void GroupBoard::performUploadGroupPhoto(int32_t groupId) {
  ZLOGI(kBoardTag) << "performUploadGroupPhoto";
  HttpFilePart part;
  part.name = "ufile";
  part.fileName = "tmpGroupPhoto.jpg";
  part.path = tmpPhoto();
  part.contentType = "image/jpeg";
  std::weak_ptr<bool> alive = alive_;
  HttpTool::postMultipart(
      "http://" + MyServers::getMainPhpServerAddress() + "/onair/uploadgroupphoto.php",
      {{"id", std::to_string(groupId)}, {"to", "0"}}, {part},
      [this, alive, groupId](const std::string&) {
        // The file work needs only the captured group id, so it is finished even if the board has
        // gone; just the close at the end depends on the board.
        const std::string n = std::to_string(dqmsg::kGroupBase + groupId);
        std::error_code ec;
        const auto big = platform::Paths::inbox() / ("photo_" + n + "b.jpg");
        // The rename comes first because the smaller picture is made from the renamed file. With
        // the error_code form a failure does not throw.
        std::filesystem::rename(tmpPhoto(), big, ec);
        DQImageUtil::saveInSizeToFile(DQImage::imageWithContentsOfFile(big), 80, platform::Paths::inbox() / ("photo_" + n + ".jpg"));
        if (alive.lock()) closeAfter(std::chrono::seconds(1));
      },
      [](const HttpError& e) { ZLOGW(kBoardTag) << "Error: uploadgroupphoto.php " << (e.isHttpStatus() ? e.status : e.curlCode); });
}

void GroupBoard::pickupPhoto() {
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  std::weak_ptr<bool> alive = alive_;
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("SourceOfPhoto"), "",
      [this, alive](GRAlertView&, int button) {
        // Button 1 is the gallery and opens picker type 0; button 2 is the camera and opens type
        // 1, but only after the camera check. Any other button, Cancel included, does nothing.
        if (!alive.lock() || (button != 1 && button != 2)) return;
        if (button == 2 && !DQImagePicker::checkCameraAvailable()) return;
        // Held in a member so that the picker lives until one of its two callbacks releases it.
        imagePicker_ = std::make_shared<DQImagePicker>(button == 1 ? 0 : 1, this, true);
        present(imagePicker_, true);
      },
      ui::localizedText("Cancel"), {ui::localizedText("PhotoGallery"), ui::localizedText("TakePic")});
  alert->setStyle(4);
  alert->show();
}

void GroupBoard::imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) {
  const DQImage cropped = DQImageUtil::cropImageWithImage(image);
  // The folder must exist before the save, and the save must come before the button loads its
  // picture from that file.
  std::filesystem::create_directories(platform::Paths::inbox());
  DQImageUtil::saveInSizeToFile(cropped, 240, tmpPhoto());
  photo_->setBackgroundImage(ui::Image::named(tmpPhoto().string()));
  photo_->setTitle(" ");
  photo_->setAlpha(0);
  ui::View::animate(1.5, 0, [this] { photo_->setAlpha(1); });
  // Set once the photo has been saved; createReply() takes it as the sign that there is a file to
  // upload.
  groupPhotoCreated_ = true;
  // Dismissed before the reset, because imagePicker_ may be the last owner of the object that
  // picker refers to.
  picker.dismiss(true);
  imagePicker_.reset();
}

void GroupBoard::imagePickerControllerDidCancel(DQImagePicker& picker) {
  picker.dismiss(true);
  imagePicker_.reset();
}
