// Invitations and the composer stand-in.
#include "contacts/share_board.h"

#include <fstream>
#include <map>

#include "account/facebook_agent.h"
#include "contacts/address_book_provider.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Offers invitations by text message, mail, Facebook and Twitter, and writes the composed ones to
// local outbox files. The phone page and the tablet page both pass a button's tag to
// ShareBoard::onExecute, which opens an InvitationComposer or starts the Facebook login. The
// composer appends one record per message to a file chosen by its kind. The contact list skips
// onExecute and opens a text-message composer for the tapped person. The tag ties everything
// together: it is the button's index, its row in the style table and the case in onExecute, so
// their orders must agree.
constexpr const char* kShareTag = "Share";
const ui::Color kShareBlue = ui::Color::rgb255(63, 88, 114);

// A vertical gradient under a button's title: its three colours, top to bottom.
class GradientLayer : public ui::View {
 public:
  GradientLayer(ui::Rect frame, std::vector<ui::Color> colors) : ui::View(frame), colors_(std::move(colors)) {
    // The layer covers the whole button, so it must let taps through to it.
    setUserInteractionEnabled(false);
  }
  std::string kind() const override { return "GradientLayer"; }
  const std::vector<ui::Color>& colors() const { return colors_; }

 private:
  std::vector<ui::Color> colors_;
};

// An invite button of |tag|: its title, white title text, and its blue background (texts, mail)
// or gradient under the title (Facebook, Twitter) sized to the button.
void styleInviteButton(ui::Button& b, int tag);

// Keeps a text on a single line of the outbox record: a line break becomes the two characters \n
// and a carriage return is dropped, so "a", CR, LF, "b" is written as a\nb.
std::string oneLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c != '\r') out += c;
  }
  return out;
}

}  // namespace

namespace {

void styleInviteButton(ui::Button& b, int tag) {
  // Indexed by tag, so the order of the rows is part of the contract with onExecute. An empty
  // gradient marks a button with the plain blue background.
  static const struct {
    const char* title;
    const char* id;
    std::vector<ui::Color> gradient;
  } rows[] = {
      {"ShareBySms", "share.sms", {}},
      {"ShareByEmail", "share.email", {}},
      {"ShareOnFacebook", "share.facebook",
       {ui::Color::rgb(0.431372, 0.52157, 0.713725), ui::Color::rgb(0.30196, 0.40392, 0.62353),
        ui::Color::rgb(0.17255, 0.2863, 0.5294)}},
      {"ShareOnTwitter", "share.twitter",
       {ui::Color::rgb255(50, 187, 238), ui::Color::rgb255(23, 169, 222), ui::Color::rgb255(1, 154, 210)}},
  };
  // A tag outside the table leaves the button untouched.
  if (tag < 0 || tag > 3) return;
  const auto& r = rows[tag];
  b.setTag(tag);
  b.setTitle(invitationText(r.title));
  b.setTitleColor(ui::Color::white());
  b.setAccessibilityIdentifier(r.id);
  if (r.gradient.empty()) {
    b.setBackgroundColor(kShareBlue);
  } else {
    // Index 0 puts the layer below the button's other subviews. It takes the button's present
    // size, so the frame must be set first, and each call adds another layer, so a button should
    // be styled once.
    b.insertSubviewAtIndex(
        std::make_shared<GradientLayer>(ui::Rect(0, 0, b.frame().width(), b.frame().height()), r.gradient), 0);
  }
}

}  // namespace

// The texts here win over the localized ones; a key missing from the table goes to
// ui::localizedText. find is used because the table is const and a lookup must not add entries.
std::string invitationText(const std::string& key) {
  static const std::map<std::string, std::string> texts = {
      {"InvitationTitle", "Join me on Zuna: free calls and messages."},
      {"InvitationDetail", "I am on Zuna, free calls and messages with friends. Get it and add me."},
      {"InviteFriendsDesc", "Invite your friends to Zuna"},
      {"EmailSetup", "Set up a mail account to send invitations by e-mail."},
      {"Share", "Share"},
      {"ShareBySms", "Invite by SMS"},
      {"ShareByEmail", "Invite by E-mail"},
      {"ShareOnFacebook", "Share on Facebook"},
      {"ShareOnTwitter", "Share on Twitter"},
      {"Ok", "OK"},
  };
  auto it = texts.find(key);
  return it != texts.end() ? it->second : ui::localizedText(key);
}

// ---------------------------------------------------------------------------------------------
// Composer

InvitationComposer::InvitationComposer(Kind kind, std::vector<std::string> recipients, std::string subject,
                                       std::string body)
    : kind_(kind), recipients_(std::move(recipients)), subject_(std::move(subject)), body_(std::move(body)) {
  setTitle(kind == Kind::TextMessage ? "New Message" : kind == Kind::Mail ? "New Mail" : "Tweet");
}

// Only builds the path, with one file per kind; send creates the folder when it is first needed.
std::filesystem::path InvitationComposer::outboxFile(Kind kind) {
  const char* name = kind == Kind::TextMessage ? "sms.txt" : kind == Kind::Mail ? "mail.txt" : "tweets.txt";
  return platform::Paths::root() / "Outbox" / name;
}

void InvitationComposer::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white());
  const double W = view()->bounds().width();
  std::string to;
  // Joins the recipients with ", " and no leading separator. Invitations opened from the share
  // pages have no recipients, so their label ends after "To: ".
  for (const auto& r : recipients_) to += (to.empty() ? "" : ", ") + r;
  auto toLabel = std::make_shared<ui::Label>(ui::Rect(10, 70, W - 20, 30));
  toLabel->setText("To: " + to);
  toLabel->setAccessibilityIdentifier("composer.to");
  view()->addSubview(toLabel);
  double y = 105;
  if (kind_ == Kind::Mail) {
    auto subject = std::make_shared<ui::Label>(ui::Rect(10, y, W - 20, 30));
    subject->setText("Subject: " + subject_);
    subject->setAccessibilityIdentifier("composer.subject");
    view()->addSubview(subject);
    // The subject row exists only for mail and moves the body down from 105 to 140.
    y += 35;
  }
  // Kept in a member because the user can edit it: send takes the text from this view, not from
  // the body given at construction.
  bodyView_ = std::make_shared<ui::TextView>(ui::Rect(10, y, W - 20, 160));
  bodyView_->setText(body_);
  bodyView_->setAccessibilityIdentifier("composer.body");
  view()->addSubview(bodyView_);
  auto sendButton = std::make_shared<ui::Button>(ui::Rect(W - 90, 25, 80, 36));
  sendButton->setTitle("Send");
  sendButton->setAccessibilityIdentifier("composer.send");
  sendButton->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { send(); });
  auto cancelButton = std::make_shared<ui::Button>(ui::Rect(10, 25, 80, 36));
  cancelButton->setTitle("Cancel");
  cancelButton->setAccessibilityIdentifier("composer.cancel");
  cancelButton->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { cancel(); });
  view()->addSubview(sendButton);
  view()->addSubview(cancelButton);
}

// Before the view has loaded there is no text view, so the initial body is returned; afterwards
// the edited text is.
std::string InvitationComposer::body() const { return bodyView_ ? bodyView_->text() : body_; }

// Builds the whole record first, then appends it to the kind's file. The dialog closes only when
// the write succeeded.
void InvitationComposer::send() {
  const auto file = outboxFile(kind_);
  std::error_code ec;
  // An existing folder is not an error here. A real failure is kept in ec and handled together
  // with the write below.
  std::filesystem::create_directories(file.parent_path(), ec);
  std::string to;
  // Each recipient goes through oneLine as well, so a line break in one cannot split the "to:"
  // line.
  for (const auto& r : recipients_) to += (to.empty() ? "" : ",") + oneLine(r);
  std::string record = "to: " + to + "\n";
  if (kind_ == Kind::Mail) record += "subject: " + oneLine(subject_) + "\n";
  // The empty line ends the record. A tweet is thus "to: ", then "body: " with its text, then a
  // blank line; only mail has a "subject:" line between them.
  record += "body: " + oneLine(body()) + "\n\n";
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << record;
  // Flushed before the check, because a write error may show only when the buffer goes to disk.
  out.flush();
  if (ec || !out) {
    result_ = "cannot write " + file.string();
    ZLOGW(kShareTag) << "Error: " << result_;
    auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
        ui::localizedText("Zuna3S"), "The message could not be sent.", 1, invitationText("Ok"));
    // The alert appears over the composer, which stays open with its text so that the user can
    // send again or cancel.
    present(alert, true);
    return;
  }
  result_ = "sent";
  ZLOGI(kShareTag) << "invitation written to the outbox";
  dismiss(true);
}

// Writes nothing and leaves result_ as it was, so after a failed send it still holds that error.
void InvitationComposer::cancel() { dismiss(true); }

// ---------------------------------------------------------------------------------------------
// The invite page

void ShareBoard::viewDidLoad() {
  const bool pad = platform::Device::isTablet();
  const double top = 64;
  const double width = ui::Screen::main().bounds().width();
  auto title = std::make_shared<ui::Label>(ui::Rect(0, 0, 60, 40));
  title->setText(invitationText("Share"));
  title->setTextColor(pad ? ui::Color::white() : ui::Color::black());
  navigationItem().setTitleView(title);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Cancel, [this](ui::BarButtonItem&) { navBackBt(); }));
  auto background = std::make_shared<ui::ImageView>(ui::Screen::main().bounds());
  background->setImage(ui::Image::named("blankbackground"));
  // Added before the label and buttons so that it lies behind them.
  view()->addSubview(background);
  auto desc = std::make_shared<ui::Label>(ui::Rect((width - 200) / 2, top + 25, 200, 50));
  desc->setBackgroundColor(ui::Color::clear());
  desc->setText(invitationText("InviteFriendsDesc"));
  desc->setTextAlignment(ui::TextAlignment::Center);
  desc->setNumberOfLines(2);
  desc->setFont(ui::Font::systemFont(16));
  desc->setTextColor(kShareBlue);
  view()->addSubview(desc);
  for (int tag = 0; tag < 4; ++tag) {
    // The rows are 60 apart and 45 high, which leaves 15 between buttons. With top at 64, tag 0
    // sits at y = 184 and tag 3 at 364.
    auto b = std::make_shared<DQUIButton>(ui::Rect((width - 240) / 2, top + 120 + 60 * tag, 240, 45));
    styleInviteButton(*b, tag);
    b->addTarget(ui::ControlEvent::TouchUpInside, [this, tag](ui::Control&) { onItemClink(tag); });
    view()->addSubview(b);
    // Pushed in tag order, which lets onItemClink use the tag as an index into buttons_.
    buttons_.push_back(b);
  }
}

void ShareBoard::onItemClink(int tag) {
  // Also covers a call before the view has loaded, when buttons_ is still empty.
  if (tag < 0 || tag >= static_cast<int>(buttons_.size())) return;
  // The invitation starts as the flip's animation step: at once, while the button turns.
  ui::View::transition(*buttons_[static_cast<size_t>(tag)], kFlipSeconds, ui::ViewTransition::FlipFromBottom);
  onExecute(*this, tag, true);
}

// Shared by the phone and tablet pages. The flag decides what happens when mail is not set up: the
// phone page passes true and shows a hint, the tablet page passes false and does nothing.
void ShareBoard::onExecute(ui::ViewController& from, int tag, bool alertWithoutMail) {
  const auto config = platform::Config::current();
  // Climbs to the topmost presented controller, because one that already presents something cannot
  // present another on top. With nothing presented this stays the calling page.
  ui::ViewController* over = &from;
  while (over->presentedViewController()) over = over->presentedViewController().get();
  switch (tag) {
    case kSms:
      // Without text messaging the tap ends here, with no alert on either page.
      if (!config->canSendText()) return;
      // The recipient list is empty and the short title text serves as the message; mail uses that
      // same text as its subject and the longer detail as its body.
      over->present(std::make_shared<InvitationComposer>(InvitationComposer::Kind::TextMessage, std::vector<std::string>{},
                                                         "", invitationText("InvitationTitle")),
                    true);
      return;
    case kEmail:
      if (!config->canSendMail()) {
        if (alertWithoutMail)
          over->present(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
                            ui::localizedText("Zuna3S"), invitationText("EmailSetup"), 1, invitationText("Ok")),
                        true);
        return;
      }
      over->present(std::make_shared<InvitationComposer>(InvitationComposer::Kind::Mail, std::vector<std::string>{},
                                                         invitationText("InvitationTitle"),
                                                         invitationText("InvitationDetail")),
                    true);
      return;
    case kFacebook:
      // No composer here: the Facebook agent takes over, and nothing is written to the outbox.
      FacebookAgent::instance().loginFB(1);
      return;
    case kTwitter:
      // Unlike texts and mail, this needs no device capability, so the composer opens every time.
      over->present(std::make_shared<InvitationComposer>(InvitationComposer::Kind::Tweet, std::vector<std::string>{}, "",
                                                         invitationText("InvitationDetail")),
                    true);
      return;
    default:
      return;
  }
}

void ShareBoard::navBackBt() {
  auto* nav = navigationController();
  // A phone shows the page modally (alone or in a navigation controller of its own): it goes
  // away; on a tablet, or pushed by the console's "page", it pops.
  const bool shownModally = presentingViewController() ||
                            (nav && nav->presentingViewController() && nav->viewControllers().size() == 1);
  // A page pushed on top of another in a presented navigation controller fails the size test.
  // Unless it has a presenter of its own, it then pops one level instead of closing the whole
  // stack.
  if (!platform::Device::isTablet() && shownModally) {
    dismiss(true);
    return;
  }
  if (nav) nav->popViewController(true);
}

// ---------------------------------------------------------------------------------------------
// The tablet's invite page

void ZunaSharePadViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white());
  const double width = view()->bounds().width();
  desc_ = std::make_shared<ui::Label>(ui::Rect((width - 300) / 2, 40, 300, 50));
  desc_->setAccessibilityIdentifier("sharePad.desc");
  view()->addSubview(desc_);
  fctView_ = std::make_shared<ui::View>(ui::Rect(0, 0, width, 20));
  view()->addSubview(fctView_);
  for (int tag = 0; tag < 4; ++tag) {
    auto b = std::make_shared<ui::Button>(ui::Rect((width - 240) / 2, 120 + 60 * tag, 240, 45));
    b->addTarget(ui::ControlEvent::TouchUpInside, [this, tag](ui::Control&) { click(tag); });
    view()->addSubview(b);
    // The position in buttons_ is the tag, which UIConfig relies on when it styles them.
    buttons_.push_back(b);
  }
  // Comes last because it fills in the label and buttons created above; desc_ has no text until
  // then.
  UIConfig();
}

void ZunaSharePadViewController::UIConfig() {
  desc_->setTextColor(kShareBlue);
  desc_->setText(invitationText("InviteFriendsDesc"));
  for (int tag = 0; tag < static_cast<int>(buttons_.size()); ++tag) {
    auto& b = *buttons_[static_cast<size_t>(tag)];
    styleInviteButton(b, tag);
    // From the Facebook button onwards the title turns grey while pressed; the white set by
    // styleInviteButton stays for the normal state.
    if (tag >= ShareBoard::kFacebook) b.setTitleColor(ui::Color::lightGray(), ui::ControlStateHighlighted);
  }
}

void ZunaSharePadViewController::click(int tag) { ShareBoard::onExecute(*this, tag, false); }

// ---------------------------------------------------------------------------------------------
// Contact list

AddAddressBookFriend::~AddAddressBookFriend() {
  if (contactTable_) {
    contactTable_->setDataSource(nullptr);
    contactTable_->setDelegate(nullptr);
  }
}

void AddAddressBookFriend::viewDidLoad() {
  setTitle("Contact List");
  view()->setBackgroundColor(ui::Color::white());
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Done, [this](ui::BarButtonItem&) { navBackBt(); }));
  const auto frame = ui::Screen::main().applicationFrame();
  // The casts cut the frame to whole points, so a height of 460.5 becomes 460.
  contactTable_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, static_cast<int>(frame.width()), static_cast<int>(frame.height())),
                                                  ui::TableViewStyle::Plain);
  contactTable_->setAccessibilityIdentifier("contactList");
  // Both links are set before loadAddressList, whose reload asks this page for the rows.
  contactTable_->setDataSource(this);
  contactTable_->setDelegate(this);
  view()->addSubview(contactTable_);
  loadAddressList();
}

// Needs the table to exist already, so viewDidLoad calls it as its last step.
void AddAddressBookFriend::loadAddressList() {
  // Without access to the address book the table stays empty.
  peopleList_ = AddressBookProvider::getContactList().value_or(std::vector<nlohmann::json>{});
  // Follows the assignment directly, so the table never keeps showing rows that belong to the
  // previous list.
  contactTable_->reloadData();
}

// Drops the contacts and empties the table with them. The check allows a call before the view has
// loaded.
void AddAddressBookFriend::unload() {
  peopleList_.clear();
  if (contactTable_) contactTable_->reloadData();
}

// Goes back to the root page, not just one level, and then releases the contacts whether or not
// there was a navigation controller.
void AddAddressBookFriend::navBackBt() {
  if (auto* nav = navigationController()) nav->popToRootViewController(true);
  unload();
}

ui::TableViewCellPtr AddAddressBookFriend::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  // Reuses a cell that has scrolled away when there is one, so its label may still hold another
  // person's name until it is set below.
  auto cell = t.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "Cell");
  if (p.row >= 0 && p.row < static_cast<int>(peopleList_.size()))
    cell->textLabel()->setText(peopleList_[static_cast<size_t>(p.row)].value("name", ""));
  return cell;
}

void AddAddressBookFriend::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  // Done before the checks, so the row does not stay highlighted when one of them returns early.
  t.deselectRowAtIndexPath(p, true);
  if (p.row < 0 || p.row >= static_cast<int>(peopleList_.size())) return;
  // Without text messaging the list can only be read: a tap opens nothing.
  if (!platform::Config::current()->canSendText()) return;
  // Copied out of the list, so the composer does not depend on peopleList_, which unload may
  // clear.
  const std::string number = peopleList_[static_cast<size_t>(p.row)].value("phonenum", "");
  // The only place that fills in a recipient: the record then begins with "to: " and this number.
  // The message is the same short text as the share pages' text invitation.
  present(std::make_shared<InvitationComposer>(InvitationComposer::Kind::TextMessage, std::vector<std::string>{number}, "",
                                               invitationText("InvitationTitle")),
          true);
}
