// The mail composer.
#include "home/mail_composer.h"

#include <fstream>
#include <random>
#include <sstream>

#include "contacts/qr_code.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {
// Lets the user edit a mail with one attachment and writes it as a MIME message file into an
// outbox folder, without contacting a mail server itself. The opener sets the subject, text,
// attachment and finished handler before the view loads, because viewDidLoad copies them into the
// controls. send checks the attachment, builds the text with mimeMessage and moves the complete
// file into place. Sending, failing and cancelling all end in finish, which reports to the
// handler.
constexpr const char* kMailTag = "MailComposer";
// Attachments beyond this are refused (a mail program would not carry them either).
constexpr uintmax_t kMaxAttachmentBytes = 25 * 1024 * 1024;

// A header value on one line.
std::string oneLine(std::string s) {
  // A line break inside a value would end the header and let the rest be read as a further header,
  // so both break characters become spaces.
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// A header value in UTF-8 ("=?UTF-8?B?...?=") when it holds more than printable ASCII.
std::string headerText(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return "=?UTF-8?B?" + qrcode::base64Encode(s) + "?=";
  return s;
}

std::string quotedName(const std::string& name) {
  std::string out;
  for (char c : oneLine(name)) {
    // Quotes and backslashes get a backslash, since a bare quote would end the quoted file name
    // early: a"b becomes a\"b.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}
}  // namespace

bool MailComposer::canSendMail() { return !outboxFolder().empty(); }

std::filesystem::path MailComposer::outboxFolder() {
  const std::filesystem::path set = platform::Config::current()->mailOutbox();
  // An empty setting is passed on as empty, which canSendMail and send read as no outbox; joining
  // it to the root would hide that. A relative setting is placed under the root.
  if (set.empty() || set.is_absolute()) return set;
  return platform::Paths::root() / set;
}

void MailComposer::addAttachment(std::filesystem::path file, std::string mimeType, std::string fileName) {
  attachment_ = std::move(file);
  attachmentType_ = std::move(mimeType);
  attachmentName_ = std::move(fileName);
}

// Once the view is loaded the user's edits count; before that, the text that was set.
std::string MailComposer::body() const { return bodyView_ ? bodyView_->text() : body_; }

void MailComposer::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white());
  const double W = view()->bounds().width();
  auto subject = std::make_shared<ui::Label>(ui::Rect(10, 70, W - 20, 30));
  subject->setText("Subject: " + subject_);
  subject->setAccessibilityIdentifier("mail.subject");
  view()->addSubview(subject);
  bodyView_ = std::make_shared<ui::TextView>(ui::Rect(10, 105, W - 20, 160));
  bodyView_->setText(body_);
  bodyView_->setAccessibilityIdentifier("mail.body");
  view()->addSubview(bodyView_);
  auto attached = std::make_shared<ui::Label>(ui::Rect(10, 270, W - 20, 30));
  attached->setText("Attachment: " + attachmentName_ + " (" + attachmentType_ + ")");
  attached->setAccessibilityIdentifier("mail.attachment");
  view()->addSubview(attached);
  auto sendButton = std::make_shared<ui::Button>(ui::Rect(W - 90, 25, 80, 36));
  sendButton->setTitle("Send");
  sendButton->setAccessibilityIdentifier("mail.send");
  sendButton->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { send(); });
  auto cancelButton = std::make_shared<ui::Button>(ui::Rect(10, 25, 80, 36));
  cancelButton->setTitle("Cancel");
  cancelButton->setAccessibilityIdentifier("mail.cancel");
  cancelButton->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { cancel(); });
  view()->addSubview(sendButton);
  view()->addSubview(cancelButton);
}

std::string MailComposer::mimeMessage(const std::string& subject, const std::string& body, const std::string& attachment,
                                      const std::string& type, const std::string& name, const std::string& boundary) {
  std::ostringstream m;
  m << "Subject: " << headerText(oneLine(subject)) << "\r\n"
    << "MIME-Version: 1.0\r\n"
    << "Content-Type: multipart/mixed; boundary=\"" << boundary << "\"\r\n\r\n"
    << "--" << boundary << "\r\n"
    << "Content-Type: text/plain; charset=UTF-8\r\n"
    << "Content-Transfer-Encoding: base64\r\n\r\n";
  auto lines = [&m](const std::string& encoded) {
    // Base64 lines in MIME may hold at most 76 characters: 200 characters are written as 76, 76
    // and 48. Empty input writes no line.
    for (size_t i = 0; i < encoded.size(); i += 76) m << encoded.substr(i, 76) << "\r\n";
  };
  lines(qrcode::base64Encode(body));
  m << "--" << boundary << "\r\n"
    << "Content-Type: " << oneLine(type) << "; name=\"" << quotedName(name) << "\"\r\n"
    << "Content-Disposition: attachment; filename=\"" << quotedName(name) << "\"\r\n"
    << "Content-Transfer-Encoding: base64\r\n\r\n";
  lines(qrcode::base64Encode(attachment));
  // The two dashes after the boundary mark the end of the last part.
  m << "--" << boundary << "--\r\n";
  return m.str();
}

void MailComposer::send() {
  const std::filesystem::path outbox = outboxFolder();
  std::error_code ec;
  const auto size = std::filesystem::file_size(attachment_, ec);
  // The size is tested before the file is read, so an oversized attachment is never loaded into
  // memory. A missing file sets ec and fails here as well.
  if (outbox.empty() || ec || size > kMaxAttachmentBytes) {
    ZLOGW(kMailTag) << "mail not written: " << (outbox.empty() ? "no outbox" : ec ? ec.message() : "attachment too large");
    return finish(Result::Failed);
  }
  std::ifstream in(attachment_, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static std::mt19937_64 random{std::random_device{}()};
  // One random number serves both the boundary and the file name, so two mails written in the same
  // second still get different names.
  const std::string unique = std::to_string(random());
  const auto text = mimeMessage(subject_, body(), bytes, attachmentType_, attachmentName_, "zuna-" + unique);
  std::filesystem::create_directories(outbox, ec);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::current().now().time_since_epoch());
  const auto target = outbox / ("mail-" + std::to_string(seconds.count()) + "-" + unique + ".eml");
  // The text is written under a ".part" name and renamed when complete, so whatever collects
  // ".eml" files does not meet half a message.
  const auto partial = std::filesystem::path(target.string() + ".part");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing brings out write errors such as a full disk while the partial file can still be
    // removed. The enclosing block closes the stream before the rename.
    if (!out.flush()) {
      ZLOGW(kMailTag) << "mail not written to the outbox";
      std::filesystem::remove(partial, ec);
      return finish(Result::Failed);
    }
  }
  std::filesystem::rename(partial, target, ec);
  if (ec) return finish(Result::Failed);
  written_ = target;
  ZLOGI(kMailTag) << "mail left in the outbox";
  finish(Result::Sent);
}

void MailComposer::cancel() { finish(Result::Cancelled); }

void MailComposer::finish(Result r) {
  // The handler may drop the owner's reference to this composer, as the file board's does, so
  // callers do nothing after finish.
  if (finished_) finished_(*this, r);
}
