// Invitations: ShareBoard (text message, e-mail, Facebook, Twitter) and the composer page that
// stands in for the platform's message, mail and tweet composers: its Send appends the message
// to a file of $ZUNA_HOME/Outbox/ (sms.txt, mail.txt, tweets.txt).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/board_controls.h"
#include "ui/table_view.h"
#include "ui/controls.h"
#include "ui/text_input.h"
#include "ui/view_controller.h"

// Main thread only. Presented modally by the page that opens it.
class InvitationComposer : public ui::ViewController {
 public:
  enum class Kind { TextMessage, Mail, Tweet };
  InvitationComposer(Kind kind, std::vector<std::string> recipients, std::string subject, std::string body);
  void viewDidLoad() override;

  // The file Send appends to: "Outbox/sms.txt", "Outbox/mail.txt" or "Outbox/tweets.txt" under
  // the home folder.
  static std::filesystem::path outboxFile(Kind kind);
  // Appends the message ("to: …", "subject: …" for mail, "body: …", a blank line; line breaks in
  // a value written as "\n") and closes; a write failure says so and stays open.
  void send();
  void cancel();

  Kind composerKind() const { return kind_; }
  const std::vector<std::string>& recipients() const { return recipients_; }
  const std::string& subject() const { return subject_; }
  // The body as the person left it.
  std::string body() const;
  // What the last Send did ("" before any): "sent" or the error.
  const std::string& result() const { return result_; }

 private:
  Kind kind_;
  std::vector<std::string> recipients_;
  std::string subject_, body_, result_;
  std::shared_ptr<ui::TextView> bodyView_;
};

// Main thread only. Opened by name from the settings pages: presented on a phone, pushed on a
// tablet.
class ShareBoard : public ui::ViewController {
 public:
  enum Tag { kSms = 0, kEmail = 1, kFacebook = 2, kTwitter = 3 };
  static constexpr double kFlipSeconds = 0.5;
  void viewDidLoad() override;
  // A button's tap: the button turns over and its invitation starts.
  void onItemClink(int tag);
  // The invitation of |tag| (also used by the tablet's invite page).
  static void onExecute(ui::ViewController& from, int tag, bool alertWithoutMail);
  void navBackBt();
  DQUIButton& button(int tag) { return *buttons_.at(static_cast<size_t>(tag)); }

 private:
  std::vector<std::shared_ptr<DQUIButton>> buttons_;
};

// Main thread only. The tablet's invite page (no screen opens it; the console's "page" does): the
// same four invitations, without the mail alert.
class ZunaSharePadViewController : public ui::ViewController {
 public:
  void viewDidLoad() override;
  // Styles the page's parts (description, the four buttons and their gradients).
  void UIConfig();
  void click(int tag);
  ui::Label& DescLabel() { return *desc_; }
  ui::Button& button(int tag) { return *buttons_.at(static_cast<size_t>(tag)); }

 private:
  std::shared_ptr<ui::Label> desc_;
  std::shared_ptr<ui::View> fctView_;
  std::vector<std::shared_ptr<ui::Button>> buttons_;
};

// Main thread only. "Contact List": the address book's entries; a tapped one gets the invitation
// as a text message to its number.
class AddAddressBookFriend : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  ~AddAddressBookFriend() override;
  void viewDidLoad() override;
  void loadAddressList();
  void unload();
  void navBackBt();
  const std::vector<nlohmann::json>& peopleList() const { return peopleList_; }
  ui::TableView& contactTable() { return *contactTable_; }

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(peopleList_.size()); }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  std::vector<nlohmann::json> peopleList_;
  std::shared_ptr<ui::TableView> contactTable_;
};

// The texts of the invitations (their keys as in the application's resources).
std::string invitationText(const std::string& key);
