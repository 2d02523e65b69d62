/*
 * Lays out one chat row from one stored message. setMsgModel sorts the message into a kind by its
 * attachment number, its text and, for documents, the presence of the file, then fills the views
 * inside the container and gives the container that kind's size. Only after that can the bubble be
 * placed beside the avatar and the row height be read from its bottom. Bubble taps leave through a
 * weak delegate, and link taps through a callback that gets the kind and text unpacked from the
 * link's target.
 */
#include "messaging/xd_msg_page_table_view_cell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "messaging/bubble_data.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/image_resources.h"

namespace {

constexpr const char* kCellTag = "msgcell";
constexpr double kAvatar = 35;

// The comparison is case-sensitive, which is why callers list both spellings; ".Pdf" would match
// neither ".pdf" nor ".PDF".
bool endsWithAny(const std::string& s, std::initializer_list<const char*> ends) {
  return std::any_of(ends.begin(), ends.end(), [&](const char* e) {
    const std::string_view v(e);
    return s.size() >= v.size() && s.compare(s.size() - v.size(), v.size(), v) == 0;
  });
}

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// A message's file in Documents; none for a name that would leave the folder.
std::optional<std::filesystem::path> documentsFile(const DQMsg& m) {
  if (!m.attachPath || m.attachPath->empty() || m.attachPath->find('/') != std::string::npos ||
      *m.attachPath == "." || *m.attachPath == "..")
    return std::nullopt;
  return platform::Paths::documents() / *m.attachPath;
}

bool fileExists(const DQMsg& m) {
  // With an error code the check reports a file it cannot examine as absent instead of throwing.
  std::error_code ec;
  const auto f = documentsFile(m);
  return f && std::filesystem::is_regular_file(*f, ec);
}

// The top byte is widened before its shift because a value of 128 or more would not fit a signed
// int. Bytes 0x44 0xAC 0 0 give 44100.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

// Builds the views once; setMsgModel later changes just their content and frames. The bubble image
// goes into the container first and the label last, so that the content lies over the bubble.
XDMsgPageTableViewCell::XDMsgPageTableViewCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, "MsgCell") {
  setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  icon_ = std::make_shared<ui::ImageView>(ui::Rect(0, 0, kAvatar, kAvatar));
  time_ = std::make_shared<ui::Label>();
  time_->setFont(ui::Font::systemFont(12));
  time_->setNumberOfLines(0);
  time_->setTextAlignment(ui::TextAlignment::Center);
  container_ = std::make_shared<ui::View>();
  background_ = std::make_shared<ui::ImageView>();
  picture_ = std::make_shared<ui::ImageView>();
  overlay_ = std::make_shared<ui::ImageView>();
  overlay_->setImage(ui::ImageResources::named("videoPlay"));
  mask_ = std::make_shared<ui::ImageView>();
  label_ = std::make_shared<ui::RichLabel>();
  label_->setFontSize(16);
  label_->setNumberOfLines(0);
  label_->setDelegate(this);
  container_->addSubview(background_);
  container_->addSubview(picture_);
  container_->addSubview(overlay_);
  container_->addSubview(label_);
  container_->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { SingleTap(); }));
  for (ui::ViewPtr v : {ui::ViewPtr(time_), ui::ViewPtr(icon_), ui::ViewPtr(container_)}) contentView().addSubview(v);
}

// A picture within both limits keeps its size. Otherwise the side that would overflow more is
// pinned: 400 x 200 becomes 200 x 100, and 400 x 800 becomes 150 x 300. At exactly 2:3 both
// formulas give 200 x 300.
ui::Size XDMsgPageTableViewCell::fitPicture(ui::Size own) {
  const double w = own.width, h = own.height;
  if (w <= 200 && h <= 300) return own;
  if (w / h > static_cast<double>(2.0f / 3.0f)) return {200, 200 * h / w};
  return {300 * w / h, 300};
}

// Walks the chunks until "data". The format chunk has to come first, since without its byte rate
// the result is 0. With 32000 bytes of data at 16000 bytes a second the length is 2.0.
double XDMsgPageTableViewCell::voiceSeconds(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12) || std::string_view(reinterpret_cast<char*>(head), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<char*>(head) + 8, 4) != "WAVE")
    return 0;
  uint32_t byteRate = 0;
  unsigned char chunk[8];
  while (in.read(reinterpret_cast<char*>(chunk), 8)) {
    const std::string_view id(reinterpret_cast<char*>(chunk), 4);
    const uint32_t size = le32(chunk + 4);
    if (id == "fmt " && size >= 16) {
      unsigned char fmt[16];
      if (!in.read(reinterpret_cast<char*>(fmt), 16)) return 0;
      byteRate = le32(fmt + 8);
      // Chunks are padded to an even length. Sixteen bytes of this one are already read, so a size
      // of 18 skips 2 more.
      in.seekg(size - 16 + (size & 1), std::ios::cur);
    } else if (id == "data") {
      return byteRate ? static_cast<double>(size) / byteRate : 0;
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  return 0;
}

// For "(pdf) 12 KB", a line break and "report.pdf", the result is {"report.pdf", "12 KB"}. Without
// a line break the name is empty and the whole text is treated as the first line.
std::pair<std::string, std::string> XDMsgPageTableViewCell::fileCard(const std::string& content) {
  const auto nl = content.find('\n');
  std::string first = content.substr(0, nl);
  const std::string name = nl == std::string::npos ? std::string() : trim(content.substr(nl + 1));
  const auto close = first.find(')');
  if (startsWith(first, "(") && close != std::string::npos) first = first.substr(close + 1);
  return {name, trim(first)};
}

std::string XDMsgPageTableViewCell::timeHeader(const DQMsg& m) {
  // A message without a date shows the epoch, in local time.
  const std::time_t t = std::chrono::system_clock::to_time_t(m.date.value_or(std::chrono::system_clock::time_point{}));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void XDMsgPageTableViewCell::layoutText(const std::string& text, double leftInset) {
  NSBubbleData data;
  data.createAttributedLabel(text, *label_, BubbleCodeTable::Cell);
  // The detectors' links, each with its kind ahead of its text.
  label_->setDelegate(this);
  ui::MarkupText plain = label_->markupText();
  label_->setMarkupText(plain);
  const auto found = NSBubbleData::detect(text, BubbleCodeTable::Cell);
  // The link's target is the kind number, a colon and the text, such as "2:12345".
  // richLabelDidSelectLinkWithURL splits it at the first colon, so colons inside the text survive.
  auto link = [&](const std::vector<std::string>& list, int kind) {
    for (const auto& s : list) label_->addLinkOverFirstOccurrence(s, std::to_string(kind) + ":" + s);
  };
  link(found.links, kWebAddress);
  link(found.emails, kEmailAddress);
  link(found.phones, kPhoneNumber);
  label_->setFontSize(16);
  // Measured after the font size is set, because the wrapped size at 220 wide depends on it.
  const ui::Size s = label_->sizeThatFits({220, 0});
  label_->setFrame({leftInset, 8, s.width, s.height});
}

// Shared by pictures, videos, stickers and maps. The container is |bottomPad| taller than the
// picture, and masked_ tells setMsgModel to give the mask the bubble's size at the end.
void XDMsgPageTableViewCell::layoutPicture(const ui::Image& picture, ui::Size shown, double bottomPad, bool overlay) {
  picture_->setImage(picture);
  picture_->setFrame({0, 0, shown.width, shown.height});
  overlay_->setHidden(!overlay);
  overlay_->setFrame({0, 0, shown.width, shown.height});
  container_->setFrame({0, 0, shown.width, shown.height + bottomPad});
  masked_ = true;
}

void XDMsgPageTableViewCell::setMsgModel(const DQMsg& m, double width) {
  msgModel_ = m;
  const bool sent = m.type == 2;
  const std::string content = m.content.value_or("");
  // The date line.
  if (m.timeFlag == 1) {
    time_->setHidden(false);
    time_->setText(timeHeader(m));
  } else {
    time_->setHidden(true);
    time_->setText("");
  }
  time_->setFrame({10, 5, width - 20, 10});
  // The avatar (a row of another type stands as a received one).
  icon_->setImage(ui::Image::named("photo_" + std::to_string(sent ? Preference::readInt("myIDX") : m.idx)));
  icon_->setFrame(sent ? ui::Rect(width - 10 - kAvatar, 15, kAvatar, kAvatar) : ui::Rect(10, 18, kAvatar, kAvatar));
  const ui::Image bubble = ui::ImageResources::named(sent ? "SenderTextNodeBkg" : "ReceiverTextNodeBkg");
  background_->setImage(bubble);
  mask_->setImage(bubble);

  // The content, by kind; anything the rows below do not lay out shows its own text.
  masked_ = false;
  // The cell may have shown another kind before. Each branch below sets just the views it needs,
  // so the rest must be emptied here or old content would remain.
  label_->setMarkupText({});
  label_->setFrame({});
  picture_->setHidden(false);
  picture_->setImage({});
  picture_->setFrame({});
  overlay_->setHidden(true);
  const int32_t a = m.attachment;
  const bool fileKind = a == 8 || a == 23;
  const auto file = documentsFile(m);
  struct Doc {
    const char* ending[2];
    const char* icon;
    const char* tag;
  };
  static constexpr Doc kDocs[] = {{{".pdf", ".PDF"}, "pdfImage", "pdf"},
                                  {{".docx", ".DOCX"}, "wordImage", "docx"},
                                  {{".pptx", ".PPTX"}, "pptImage", "pptx"},
                                  {{".xlsx", ".XLSX"}, "excelImage", "xlsx"}};
  // Stays null for other attachments and other endings. The ending is looked for in the message's
  // text, whose last line holds the name.
  const Doc* doc = nullptr;
  if (fileKind)
    for (const auto& d : kDocs)
      if (endsWithAny(content, {d.ending[0], d.ending[1]})) doc = &d;

  if (a == 1 || a == 20) {
    kind_ = Kind::Voice;
    ZLOGI(kCellTag) << "消息类型语音";
    const double seconds = file ? voiceSeconds(*file) : 0;
    const ui::Image icon = ui::ImageResources::named(sent ? "PlaySelfVoice3" : "PlayTargetVoice3");
    // The bubble grows 4 points a second: 5 seconds with an icon 20 wide give 90. A missing or
    // unreadable file counts as 0 seconds, and its label still says "1s"; 3.7 seconds show as
    // "3s".
    const double bw = 4 * seconds + icon.size.width + 50;
    container_->setFrame({0, 0, bw, 10 + icon.size.height + 15});
    picture_->setImage(icon);
    picture_->setFrame({sent ? 10 : bw - 10 - icon.size.width, 10, icon.size.width, icon.size.height});
    label_->setMarkup(std::to_string(seconds < 1 ? 1 : static_cast<int>(std::floor(seconds))) + "s");
    label_->setFontSize(16);
    const ui::Size s = label_->sizeThatFits({220, 0});
    label_->setFrame({sent ? bw - 20 - s.width : 20, 8, s.width, s.height});
  } else if (a == 2) {
    kind_ = Kind::Picture;
    ZLOGI(kCellTag) << "消息类型图片";
    // Without a readable picture the shown size is 0 x 0, which leaves a container 0 wide and 10
    // high.
    const ui::Image picture = file ? ui::ImageResources::fromFile(*file) : ui::Image{};
    layoutPicture(picture, fitPicture(picture.empty() ? ui::Size{0, 0} : picture.size), 10, false);
  } else if (a == 3 || (fileKind && endsWithAny(content, {".mp4", ".MP4"}))) {
    kind_ = a == 3 ? Kind::Video : Kind::VideoFile;
    ZLOGI(kCellTag) << (a == 3 ? "消息类型视频" : "消息类型文件-mp4");
    const double side = a == 3 ? 100 : 150;
    layoutPicture({}, {side, side}, 10, true);
  } else if (doc && fileExists(m)) {
    // A document whose file is not on disk does not get here; it falls to the last branch and
    // shows its text.
    kind_ = Kind::Document;
    ZLOGI(kCellTag) << "消息类型文件-" << doc->tag;
    const ui::Rect icon{250 - 10 - 50, 10, 50, 50};
    picture_->setImage(ui::ImageResources::named(doc->icon));
    picture_->setFrame(icon);
    const auto [name, size] = fileCard(content);
    label_->setMarkupText(ui::MarkupText{name + "\n" + size, {}});
    label_->setFontSize(16);
    const ui::Size s = label_->sizeThatFits({180, 0});
    // The icon starts at 190, so the label, which starts at 15, is held to 175 wide and ends where
    // the icon begins.
    label_->setFrame({15, 8, std::min(s.width, icon.minX() - 15), s.height});
    container_->setFrame({0, 0, 250, icon.maxY() + 18});
  } else if (!fileKind && a != 16 && a != 24 && startsWith(content, "(g.f")) {
    kind_ = Kind::Sticker;
    ZLOGI(kCellTag) << "消息类型纯文字";
    // The three characters after "(g.f" name the image: "(g.f012)" gives "em012.gif". The prefix
    // test guarantees four characters, so substr cannot throw on a shorter text.
    layoutPicture(ui::ImageResources::named("em" + content.substr(4, 3) + ".gif"), {110, 110}, 10, false);
  } else if (!fileKind && a != 16 && a != 24 && startsWith(content, "here I am (")) {
    kind_ = Kind::Map;
    ZLOGI(kCellTag) << "消息类型纯文字";
    layoutPicture(ui::ImageResources::named("mapview.png"), {110, 110}, 10, false);
  } else {
    kind_ = Kind::Text;
    ZLOGI(kCellTag) << (fileKind ? "消息类型文件-其他" : (a == 16 || a == 24) ? "消息类型混合" : "消息类型纯文字");
    picture_->setHidden(true);
    layoutText(content, 20);
    container_->setFrame({0, 0, label_->frame().maxX() + 20, label_->frame().maxY() + 16});
  }
  // The bubble beside the avatar, level with its top.
  ui::Rect b = container_->frame();
  // At a width of 320 a sent row's avatar starts at 275, so a bubble 100 wide starts at 165. A
  // received bubble starts at 55.
  b.origin = {sent ? icon_->frame().minX() - 10 - b.size.width : icon_->frame().maxX() + 10, icon_->frame().minY()};
  container_->setFrame(b);
  background_->setFrame({0, 0, b.size.width, b.size.height});
  mask_->setFrame(masked_ ? background_->frame() : ui::Rect{});
  ui::Rect f = frame();
  // rowHeight reads the container's frame, so this has to follow the bubble's final placement
  // above.
  f.size = {width, rowHeight()};
  setFrame(f);
}

void XDMsgPageTableViewCell::SingleTap() {
  // The delegate is held weakly; once its owner has gone a tap does nothing.
  if (auto d = delegate_.lock()) d->singleTapShowSomething(msgModel_);
}

void XDMsgPageTableViewCell::richLabelDidSelectLinkWithURL(ui::RichLabel&, const std::string& url) {
  const auto colon = url.find(':');
  if (!didSelectLinkTextOperationBlock || colon == std::string::npos) return;
  didSelectLinkTextOperationBlock(url.substr(colon + 1), std::atoi(url.substr(0, colon).c_str()));
}
