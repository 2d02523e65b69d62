// The mail composer: a subject, a plain-text body and one attachment; Send leaves the mail as a
// MIME message (.eml) in the outbox folder of the setting mail.outbox (a relative folder is under
// the program's home, $ZUNA_HOME), as a mail program would hand it on.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ui/controls.h"
#include "ui/text_input.h"
#include "ui/view_controller.h"

// Main thread only. Presented modally by the page that opens it; tells that page when it ends.
class MailComposer : public ui::ViewController {
 public:
  enum class Result { Cancelled, Sent, Failed };
  using Finished = std::function<void(MailComposer&, Result)>;

  // Whether mail can be sent: an outbox folder is set.
  static bool canSendMail();
  // The folder Send writes into: mail.outbox, under $ZUNA_HOME when relative; "" when unset.
  static std::filesystem::path outboxFolder();
  void setSubject(std::string s) { subject_ = std::move(s); }
  void setMessageBody(std::string b) { body_ = std::move(b); }
  // The file's bytes go as |fileName| of |mimeType|.
  void addAttachment(std::filesystem::path file, std::string mimeType, std::string fileName);
  void setFinished(Finished f) { finished_ = std::move(f); }
  void viewDidLoad() override;
  std::string kind() const override { return "MailComposer"; }

  void send();
  void cancel();
  const std::string& subject() const { return subject_; }
  std::string body() const;
  const std::string& attachmentName() const { return attachmentName_; }
  const std::string& attachmentType() const { return attachmentType_; }
  // The file the last Send wrote ("" before).
  const std::filesystem::path& written() const { return written_; }
  // The MIME text of a mail (CRLF line ends, the attachment in Base64).
  static std::string mimeMessage(const std::string& subject, const std::string& body, const std::string& attachment,
                                 const std::string& type, const std::string& name, const std::string& boundary);

 private:
  void finish(Result r);
  std::string subject_, body_, attachmentName_, attachmentType_;
  std::filesystem::path attachment_, written_;
  std::shared_ptr<ui::TextView> bodyView_;
  Finished finished_;
};
