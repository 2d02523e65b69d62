// The bubble table and its cells.
#include "messaging/bubble_table.h"
#include "messaging/bubble_taps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "messaging/bubble_voice.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "store/db_manager.h"
#include "store/row_records.h"
#include "ui/animated_image.h"
#include "ui/date_formatter.h"
#include "ui/date_styles.h"
#include "ui/image_resources.h"
#include "ui/markup_reader.h"
#include "ui/text_metrics.h"

namespace {

// Lays out a conversation as date rows, bubble rows and an optional typing row. reloadData takes
// the bubbles from the data source and starts a section where the gap between two messages exceeds
// snapInterval. Row 0 of a section is its date, so its bubbles start at row 1. A bubble cell
// builds its content view in setupInternalData and writes it back into the shared NSBubbleData,
// whose view height feeds the row height. isSetUpFor lets a cell keep that work when nothing it
// was drawn from has changed.
constexpr const char* kBubbleTag = "UIBubbleTableView";
constexpr const char* kHeaderId = "tblBubbleHeaderCell";
constexpr const char* kBubbleId = "tblBubbleCell";
constexpr const char* kTypingId = "tblBubbleTypingCell";

// compare stops at the end of s, so a string shorter than the prefix is simply unequal.
bool hasPrefix(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

std::string sizeText(double w, double h) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.0fx%.0f", w, h);
  return buf;
}

// What a picture of the bundle is to a reader: "smiley sm01", "sticker em017", "file sm73".
std::string pictureWord(const std::string& src) {
  // For a name without a dot, rfind gives npos and substr keeps the whole name.
  const std::string stem = src.substr(0, src.rfind('.'));
  if (hasPrefix(src, "em")) return "sticker " + stem;
  int n = 0;
  // sscanf reads the digits after "sm" and ignores the rest, so "sm01.png" gives 1 and reads as a
  // smiley. 68 and numbers above 71 fall through to "file".
  if (std::sscanf(src.c_str(), "sm%d", &n) == 1) {
    if (n <= 66) return "smiley " + stem;
    if (n == 67) return "voice " + stem;
    if (n >= 69 && n <= 71) return "call " + stem;
    return "file " + stem;
  }
  return "image";
}

// A rich label as read: pictures as "[smiley sm01 18x18]", each link's number after its text.
std::string readRichLabel(const ui::RichLabel& label) {
  const ui::MarkupText& t = label.markupText();
  // Keyed by the byte just past each link's text. A multimap, because two links may end at the
  // same byte and both numbers must be written.
  std::multimap<size_t, std::string> after;
  const auto& links = label.links();
  for (size_t i = 0; i < links.size(); ++i)
    after.emplace(links[i].location + links[i].length, "[" + std::to_string(i + 1) + "]");
  std::string out;
  size_t picture = 0;
  const std::string& s = t.text;
  // Runs one step past the last byte, so a link that ends with the text still gets its number.
  for (size_t i = 0; i <= s.size();) {
    for (auto [b, e] = after.equal_range(i); b != e; ++b) out += b->second;
    if (i == s.size()) break;
    // The mark is three bytes long and stands for the next entry of t.images. The count moves on
    // even when the list has run out, and then nothing is written for the mark.
    if (s.compare(i, 3, ui::MarkupReader::kImageMark) == 0) {
      if (picture < t.images.size()) {
        const auto& im = t.images[picture];
        out += im.src.empty() ? "[image]" : "[" + pictureWord(im.src) + " " + sizeText(im.size.width, im.size.height) + "]";
      }
      ++picture;
      i += 3;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// Reads the database at each call, so a new nickname is seen at once. Without a row or a nickname,
// the number is the name.
std::string nicknameOf(int32_t idx) {
  if (auto row = DBManager::sharedService().evdbm_getUser(idx); row && row->nickname && !row->nickname->empty())
    return *row->nickname;
  return std::to_string(idx);
}

}  // namespace

// ---- date row

std::string UIBubbleHeaderTableViewCell::dateText(std::chrono::system_clock::time_point date) {
  static const std::string pattern = ui::datePatternForStyles(ui::DateStyle::Medium, ui::DateStyle::Short);
  ui::DateFormatter f(pattern);
  f.setLocaleIdentifier("en_GB");
  return f.stringFromDate(date);
}

void UIBubbleHeaderTableViewCell::setDate(std::chrono::system_clock::time_point date) {
  const std::string text = dateText(date);
  // A cell used again already has its label, so just the text is exchanged and no second label is
  // added.
  if (label_) {
    label_->setText(text);
    return;
  }
  setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  const double size = isUsingPad ? 18 : 13;
  const double width = ui::TextMetrics::widthOfText(text, size) + (isUsingPad ? 30 : 15);
  // The label is centred in a fixed width and not in the cell's bounds. On a phone, text 85 wide
  // gives a label 100 wide at x 110.
  const double room = isUsingPad ? 768 : 320;
  label_ = std::make_shared<ui::Label>(
      ui::Rect((room - width) / 2, isUsingPad ? 0 : 3, width, isUsingPad ? 23 : 19));
  label_->setFont(ui::Font::boldSystemFont(size));
  label_->setText(text);
  label_->setTextAlignment(ui::TextAlignment::Center);
  label_->setTextColor(ui::Color::white());
  label_->setBackgroundColor(ui::Color::black(0.3));
  label_->setCornerRadius(isUsingPad ? 12 : 8);
  contentView().addSubview(label_);
}

std::string UIBubbleHeaderTableViewCell::visibleText() const {
  return label_ ? "-- " + label_->text() + " --" : std::string();
}

// ---- typing row

void UIBubbleTypingTableViewCell::setType(int t) {
  type = t;
  if (!typingImageView_) {
    typingImageView_ = std::make_shared<ui::ImageView>();
    contentView().addSubview(typingImageView_);
  }
  setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  const ui::Image image = ui::ImageResources::named(t == 1 ? "typingMine.png" : "typingSomeone.png");
  typingImageView_->setImage(image);
  const double x = t == 1 ? bounds().width() - image.size.width : 0;
  typingImageView_->setFrame(ui::Rect(x, 4, 73, 31));
}

// ---- bubble

UIBubbleTableViewCell::UIBubbleTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)), isUsingPad(platform::Device::isTablet()) {
  bubbleImage_ = std::make_shared<ui::CapInsetImageView>();
  contentView().addSubview(bubbleImage_);
}

// The listener is registered with the shared parser, which outlives the cell, so it has to be
// taken off here.
UIBubbleTableViewCell::~UIBubbleTableViewCell() { dropListener(); }

void UIBubbleTableViewCell::dropListener() {
  // 0 means that no listener is registered, so this may be called again at any time.
  if (listener_) DQSmsParse::shareInstance().removeProgressListener(listener_);
  listener_ = 0;
}

bool UIBubbleTableViewCell::isSetUpFor(const NSBubbleData* d, ui::Size size) const {
  // The weak pointer rules out a new bubble that happens to lie at the address of a freed one.
  // Comparing customView with the bubble's view catches the case where another cell was set up for
  // the same bubble and put its own view there.
  if (!setUp_ || !d || setUp_->data.lock().get() != d || setUp_->size != size || customView != d->view) return false;
  // The bubble's msg can change in place, so it is compared with the copy taken at the set-up and
  // not just by the bubble's identity.
  if (!dqmsg::sameShown(setUp_->msg, d->msg) || setUp_->showAvatar != showAvatar || setUp_->pad != isUsingPad)
    return false;
  // A writer's name is read at the set-up: one renamed since is set up again.
  return !nickname_ || nicknameOf(d->msg.member_idx) == nicknameText_;
}

void UIBubbleTableViewCell::setFrame(ui::Rect frame) {
  // The base class takes the frame first, since the set-up measures from bounds().
  ui::TableViewCell::setFrame(frame);
  // A cell placed at the size it was last set up at, for the same message as it was then and
  // with nothing done to it since, keeps that set-up: it would only be made again alike (the
  // table places its cells at each of its layouts).
  if (!isSetUpFor(data.get(), frame.size)) setupInternalData();
}

void UIBubbleTableViewCell::setDataInternal(std::shared_ptr<NSBubbleData> d) {
  data = std::move(d);
  setupInternalData();
}

void UIBubbleTableViewCell::setDataInternalAtSize(std::shared_ptr<NSBubbleData> d, ui::Size size) {
  // Calls the base class's setFrame on purpose: the cell's own override could run a set-up for the
  // old bubble before the new one is in place.
  ui::TableViewCell::setFrame(ui::Rect(frame().x(), frame().y(), size.width, size.height));
  if (isSetUpFor(d.get(), size)) {
    data = std::move(d);
    return;
  }
  setDataInternal(std::move(d));
}

void UIBubbleTableViewCell::prepareForReuse() {
  // A cell that listened for a file or showed a spinner is set up anew; a plain one may keep
  // its set-up for the same message.
  if (listener_ || spinnerView_) setUp_.reset();
  dropListener();
  stopSpinner();
  if (spinnerView_) spinnerView_->removeFromSuperview();
}

void UIBubbleTableViewCell::stopSpinner() {
  if (spinner_) spinner_->stopAnimating();
}

bool UIBubbleTableViewCell::spinning() const {
  // The spinner view is kept as a member after it is taken off the cell, so its superview has to
  // be checked as well as the animation.
  return spinnerView_ && spinnerView_->superview() && spinner_ && spinner_->isAnimating();
}

// |x| is the line the spinner ends at and |y| the top of the bubble: (100, 10) places a 25 by 25
// view at (75, 15). An earlier spinner and listener go first, so a cell has one of each at most.
void UIBubbleTableViewCell::createSpinnerY(int x, int y) {
  if (spinnerView_) spinnerView_->removeFromSuperview();
  dropListener();
  spinnerView_ = std::make_shared<ui::View>(ui::Rect(x - 25, y + 5, 25, 25));
  spinner_ = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::Gray);
  spinner_->setFrame(ui::Rect(5, 5, 20, 20));  // centred at (15, 15)
  spinnerView_->addSubview(spinner_);
  // The cell listens for its own file; the parser's delegate stays the page's or call screen's.
  const std::string file = data ? data->msg.attachPath.value_or("") : "";
  if (!file.empty()) {
    std::weak_ptr<ui::View> weak = weak_from_this();
    // The callback does no work on the thread that reports: it posts to the main run loop. It
    // holds the cell weakly, so a report for a cell that is gone has no effect.
    listener_ = DQSmsParse::shareInstance().addProgressListener(file, [weak](float progress) {
      platform::RunLoop::main().post([weak, progress] {
        if (auto cell = std::static_pointer_cast<UIBubbleTableViewCell>(weak.lock())) cell->updataProgress(progress);
      });
    });
  }
  addSubview(spinnerView_);
  spinner_->startAnimating();
  // The file may have come in before this spinner began to listen.
  if (!file.empty() && DQSmsParse::shareInstance().downloadFinished(file)) updataProgress(1);
}

// The value is not read: the first report ends both the listening and the spinner. Clearing setUp_
// makes the next placement of the cell build it again, even at the same size.
void UIBubbleTableViewCell::updataProgress(float) {
  setUp_.reset();
  dropListener();
  if (spinner_) {
    spinner_->setHidesWhenStopped(true);
    spinner_->stopAnimating();
  }
  if (spinnerView_) spinnerView_->removeFromSuperview();
}

// Needs both the address to load from and the file name to store under. The set-up can call this
// many times for one message, hence the request that takes pending downloads into account.
void UIBubbleTableViewCell::autoRedownload(const DQMsg& m) {
  if (!m.url || m.url->empty() || !m.attachPath || m.attachPath->empty()) return;
  DQSmsParse::shareInstance().downloadUnlessPending(DQDownloadRequest{*m.url, *m.attachPath, m});
}

void UIBubbleTableViewCell::setupInternalData() {
  // Cleared first, so that leaving early for want of a bubble or a view does not leave an old
  // record behind.
  setUp_.reset();
  dropListener();
  if (!data || !data->view) return;
  // Writes setUp_ when the function ends. The copy of msg has to be taken then, because the
  // missing content is filled in further down, and an earlier copy would differ from the message
  // as it was left.
  struct Record {
    UIBubbleTableViewCell& cell;
    ~Record() {
      if (cell.data)
        cell.setUp_ = SetUp{cell.data, cell.bounds().size, cell.data->msg, cell.showAvatar, cell.isUsingPad};
    }
  } record{*this};
  DQMsg& m = data->msg;
  const int kind = m.attachment;
  // The size is read before the view is replaced below. The new view is given the same w and h, so
  // the row height worked out from the bubble stays valid.
  const ui::Rect vf = data->view->frame();
  const double w = vf.width(), h = vf.height();
  const ui::EdgeInsets in = data->insets;
  const double W = bounds().width(), H = bounds().height();
  // Side of the avatar and the margin on both sides of it. Together they move the bubble by 36
  // points on a phone and by 60 on a pad.
  const double S = isUsingPad ? 48 : 32, mg = isUsingPad ? 6 : 2;
  const bool mine = data->type == NSBubbleData::BubbleTypeMine;
  if (kind == dqmsg::kTextWithPicture || kind == 24) data->view->setFrame(ui::Rect(0, vf.y(), w, h));
  // One's own bubble ends at the right edge: in a row 320 wide, a view 100 wide with insets of 10
  // and 15 starts at 195, and at 159 once a phone's avatar has its room.
  double x = mine ? W - w - in.left - in.right : 0;
  double y = 0;
  // Avatar, name and fail mark are made anew at each set-up with avatars on, and the old ones are
  // taken off so that they do not pile up in a cell used again.
  if (showAvatar) {
    if (avatarImage_) avatarImage_->removeFromSuperview();
    avatarImage_ = std::make_shared<ui::ImageView>(ui::Rect(mine ? W - (S + mg) : mg, H - S, S, S));
    avatarImage_->setImage(data->avatar.empty() ? ui::ImageResources::named("missingAvatar.png") : data->avatar);
    avatarImage_->setCornerRadius(6);
    avatarImage_->setClipsToBounds(true);
    avatarImage_->setBorderWidth(1);
    avatarImage_->setBorderColor(ui::Color::black(0.2));
    contentView().addSubview(avatarImage_);
    if (nickname_) nickname_->removeFromSuperview();
    // Cleared also when no name follows, since the cell may have shown a group member before.
    // isSetUpFor looks at nickname_ to decide whether a name has to be compared.
    nickname_.reset();
    nicknameText_.clear();
    if (!mine && m.member_idx >= 1) {
      nicknameText_ = nicknameOf(m.member_idx);
      // The row keeps 20 points above the bubble for the name.
      nickname_ = std::make_shared<ui::Label>(ui::Rect(mg, std::max(0.0, H - (in.top + in.bottom + h) - 20), W, 20));
      nickname_->setFont(ui::Font::systemFont(12));
      nickname_->setTextColor(ui::Color::gray());
      nickname_->setTextAlignment(ui::TextAlignment::Left);
      nickname_->setText(nicknameText_);
      contentView().addSubview(nickname_);
    }
    // The bubble sits at the bottom of the row. For a member's bubble 40 high in a row of 79, y is
    // 39 and the name starts at 19.
    y = std::max(0.0, H - (in.top + in.bottom + h));
    x += mine ? -(S + 2 * mg) : (S + 2 * mg);
    if (failView_) failView_->removeFromSuperview();
    failView_ = std::make_shared<ui::ImageView>(ui::Rect(x - 15, y + 12, 15, 15));
    failView_->setImage(ui::ImageResources::named("noSend"));
    // Hidden until a status of 2 shows it further down.
    failView_->setHidden(true);
    contentView().addSubview(failView_);
    if (!mine && kind >= 20 && kind <= 23) {
      ZLOGD(kBubbleTag) << "create spinng x " << (w + in.left + in.right + 80);
      // Places the spinner to the right of the other side's bubble: a bubble 100 wide ends at 136
      // on a phone, and the spinner starts at 155.
      createSpinnerY(static_cast<int>(w + in.left + in.right + 80), static_cast<int>(y));
      // Of the kinds that get a spinner here, 20 alone also asks for its file.
      if (kind == 20) autoRedownload(m);
    }
  }
  // Filled in so that |text| can refer to the message's own string for the rest of the set-up.
  // content must not be assigned again below, or that reference would no longer fit.
  if (!m.content) m.content = "";
  const std::string& text = *m.content;
  const ui::Font font = ui::Font::systemFont(isUsingPad ? 21 : 17);
  const bool sticker = hasPrefix(text, "(g.f");
  if (sticker) {
    auto v = std::make_shared<ui::AnimatedImageView>(ui::Rect(0, 0, w, h));
    // The three characters after the prefix name the file, so "(g.f017" shows em017.gif. A text
    // that ends right after the prefix gives an empty part, not an exception.
    v->setAnimatedImage(ui::AnimatedImage::named("em" + text.substr(4, 3) + ".gif"));
    v->startAnimating();
    data->view = v;
  } else if (hasPrefix(text, "here I am (")) {
    auto v = std::make_shared<ui::ImageView>(ui::Rect(0, 0, w, h));
    v->setImage(ui::ImageResources::named("mapview.png"));
    data->view = v;
  } else if (hasPrefix(text, dqmsg::kPictureMarker)) {
    // A picture keeps the view its bubble came with; just the spinner and the fail mark follow the
    // status here. failView_ is made in the avatar block, hence the test of showAvatar.
    if (m.status == 1) stopSpinner();
    if (m.status == 2 && showAvatar) failView_->setHidden(false);
    if (m.status == 0) createSpinnerY(static_cast<int>(x), static_cast<int>(y));
    if (kind == 21) {
      ZLOGD(kBubbleTag) << "self.data.msg.attachment " << kind;
      // Replaces a spinner made just above, as createSpinnerY removes the earlier one, and moves
      // it to the right of the bubble.
      createSpinnerY(static_cast<int>(w + in.left + in.right + 80), static_cast<int>(y));
    }
  } else if (kind != dqmsg::kText) {
    // A bubble laid out again (a reload, a scroll) keeps its strip, and a countdown that runs.
    if ((kind == dqmsg::kVoice || kind == 20) && !std::dynamic_pointer_cast<DQVoicePlayView>(data->view)) {
      auto v = std::make_shared<DQVoicePlayView>(ui::Rect(0, 0, 120, 40), isUsingPad);
      // The number after the four-character marker is the length, as on the voice memo page; a
      // shorter text gives 5.
      v->setDuration(text.size() < 4 ? 5 : std::atoi(text.c_str() + 4));
      v->setTag(2005);
      data->view = v;
    }
  } else if (m.hasRichText) {
    auto label = std::make_shared<ui::RichLabel>(ui::Rect(0, 0, w, h));
    // Filled once per text; the cell's many relayouts reuse it.
    if (!data->cellLabel || data->cellLabel->text != text) {
      data->createAttributedLabel(text, *label, BubbleCodeTable::Cell);
      // The text is kept with the result, so a changed content is noticed and the label is filled
      // anew.
      data->cellLabel = NSBubbleData::FilledLabel{text, label->markupText(), label->links(), label->frame().size};
    } else {
      // This path skips createAttributedLabel, so markup, links, font size, background, delegate
      // and size are all set by hand from the kept result.
      label->setMarkupText(data->cellLabel->markup);
      for (const auto& l : data->cellLabel->links) label->addLinkToURLWithRange(l.url, l.location, l.length);
      label->setFontSize(BubbleSizes::forDevice(isUsingPad).richFont);
      label->setBackgroundColor(ui::Color::clear());
      label->setDelegate(data.get());
      label->setFrame(ui::Rect(0, 0, data->cellLabel->size.width, data->cellLabel->size.height));
    }
    data->view = label;
  } else {
    auto label = std::make_shared<ui::Label>(ui::Rect(0, 0, w, h));
    label->setFont(font);
    // 0 lets the text take as many lines as it needs.
    label->setNumberOfLines(0);
    label->setLineBreakMode(ui::LineBreakMode::WordWrap);
    label->setText(text);
    label->setBackgroundColor(ui::Color::clear());
    data->view = label;
  }
  // The old view has to come off before customView is pointed at the new one, or it would stay in
  // the cell with nothing referring to it. When both are the same view, it is just taken off and
  // added again.
  if (customView) customView->removeFromSuperview();
  customView = data->view;
  // bubbleImage_ is given the frame at (x, y) with the insets added, so the content lies inside it
  // by the left and top inset.
  customView->setFrame(ui::Rect(x + in.left, y + in.top, w, h));
  contentView().addSubview(customView);

  // Pictures and stickers are shown bare. The empty image also clears the bubble that a cell used
  // again may still show.
  const bool noImage = kind == dqmsg::kPicture || kind == 21 || sticker;
  if (!mine) {
    // The caps keep 21 points at the left and 14 at the top unstretched, so the corners hold their
    // shape while the middle grows with the text.
    bubbleImage_->setCapImage(noImage ? ui::CapInsetImage{}
                                      : ui::CapInsetImage::stretchableImageWithLeftCapWidthTopCapHeight(
                                            ui::ImageResources::named("bubbleSomeone.png"), 21, 14));
  } else {
    // The marks of one's own message follow its status also where no bubble is drawn.
    const char* name = m.status == 0 ? "bubble_green_pending" : "bubble_green";
    bubbleImage_->setCapImage(noImage ? ui::CapInsetImage{}
                                      : ui::CapInsetImage::stretchableImageWithLeftCapWidthTopCapHeight(
                                            ui::ImageResources::named(name), 15, 14));
    if (m.status == 1 || m.status == 2) stopSpinner();
    if (m.status == 2 && showAvatar && failView_) failView_->setHidden(false);
    // |x| is the left edge of one's own bubble, so the spinner for a message still being sent
    // stands just to the left of it.
    if (m.status == 0 && showAvatar) createSpinnerY(static_cast<int>(x), static_cast<int>(y));
  }
  bubbleImage_->setFrame(ui::Rect(x, y, w + in.left + in.right, h + in.top + in.bottom));
  // Comes last, when the cell holds its final content view and the bubble has its frame.
  bubbletaps::attach(*this);
}

bool UIBubbleTableViewCell::canPerformActionWithSender(const std::string& action) {
  return data && bubbletaps::canPerformAction(data->msg, action);
}

void UIBubbleTableViewCell::performEditAction(const std::string& action) { bubbletaps::perform(*this, action); }

// Reads the line from the views the cell really holds and not just from the message, so it reports
// what is on show. The kind of the message decides where the type of the view does not.
std::string UIBubbleTableViewCell::line() const {
  if (!data) return {};
  const DQMsg& m = data->msg;
  const bool mine = data->type == NSBubbleData::BubbleTypeMine;
  std::string who = "me";
  if (!mine) {
    // The name kept from the set-up is used first, which spares a read of the database. It is
    // empty when the cell was set up without avatars.
    who = dqmsg::isGroup(m.idx) && m.member_idx >= 1
              ? (nicknameText_.empty() ? nicknameOf(m.member_idx) : nicknameText_) + " in group"
              : nicknameOf(m.idx);
  }
  const int kind = m.attachment;
  // A spinner on one's own message means sending and is told by "(pending)" at the end, so it does
  // not count as a download.
  const bool waiting = spinning() && !mine;
  std::string what;
  ui::View* v = customView.get();
  const ui::Rect f = v ? v->frame() : ui::Rect();
  if (auto* anim = dynamic_cast<ui::AnimatedImageView*>(v)) {
    what = "[" + pictureWord(anim->animatedImage().image.name) + " " + sizeText(f.width(), f.height()) + "]";
  } else if (auto* voice = dynamic_cast<DQVoicePlayView*>(v)) {
    // The strip's play mark shows "stop_play" while its countdown runs.
    what = "[voice " + voice->label().text() +
           (waiting ? ", downloading]" : voice->control().image().name == "stop_play" ? ", playing]" : "]");
  } else if (auto* rich = dynamic_cast<ui::RichLabel*>(v)) {
    what = readRichLabel(*rich);
  } else if (auto* label = dynamic_cast<ui::Label*>(v)) {
    what = label->text();
  } else if (hasPrefix(m.content.value_or(""), "here I am")) {
    what = "[location " + sizeText(f.width(), f.height()) + "]";
  } else if (kind == dqmsg::kPicture || kind == 21) {
    what = waiting ? "[picture, downloading]" : "[picture " + sizeText(f.width(), f.height()) + "]";
  } else if (kind == dqmsg::kFile || kind == 23) {
    what = waiting ? "[video, downloading]" : "[video " + sizeText(f.width(), f.height()) + "]";
  } else if ((kind == dqmsg::kTextWithPicture || kind == 24) && v && v->subviews().size() >= 2) {
    // Relies on the order of the subviews: the picture first, the text second. With fewer than
    // two, the line falls back to the number of the kind.
    const ui::Rect pf = v->subviews()[0]->frame();
    what = "[picture " + sizeText(pf.width(), pf.height()) + "] " + v->subviews()[1]->visibleText();
  } else {
    what = "[" + std::to_string(kind) + "]";
  }
  std::string out = who + ": " + what;
  // Any status other than 0 and 1 reads as failed. The other side's messages get no such ending.
  if (mine) out += m.status == 0 ? " (pending)" : m.status == 1 ? " (delivered)" : " (failed)";
  return out;
}

// ---- table

UIBubbleTableView::UIBubbleTableView(ui::Rect frame) : ui::TableView(frame, ui::TableViewStyle::Plain) {
  initializator();
  // The refresh view may show until the owner reports that no older messages are left.
  notExceedMaxAmount = true;
  refresh_ = std::make_shared<ui::RefreshControl>(60);
  refresh_->setRefreshingAction([this] { pullToRefreshTriggered(); });
  addSubview(refresh_);
}

UIBubbleTableView::~UIBubbleTableView() {
  // The table is its own delegate and data source. Both are unset while this class's overrides
  // still exist, before the base class is destroyed.
  setDelegate(nullptr);
  setDataSource(nullptr);
}

void UIBubbleTableView::initializator() {
  setBackgroundColor(ui::Color::clear());
  setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
  setDelegate(this);
  setDataSource(this);
  // In seconds: a pause of more than 15 minutes starts a new section with its own date row.
  snapInterval = 900;
  typingBubble = 0;
  registerCellFactory(kHeaderId, [] { return std::make_shared<UIBubbleHeaderTableViewCell>(ui::TableViewCellStyle::Default, kHeaderId); });
  registerCellFactory(kBubbleId, [] { return std::make_shared<UIBubbleTableViewCell>(ui::TableViewCellStyle::Default, kBubbleId); });
  registerCellFactory(kTypingId, [] { return std::make_shared<UIBubbleTypingTableViewCell>(ui::TableViewCellStyle::Default, kTypingId); });
}

void UIBubbleTableView::reloadData() {
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
  bubbleSection.clear();
  if (bubbleDataSource) {
    const int n = bubbleDataSource->rowsForBubbleTable(*this);
    std::vector<std::shared_ptr<NSBubbleData>> all;
    for (int i = 0; i < n; ++i)
      if (auto b = bubbleDataSource->bubbleTableViewDataForRow(*this, i)) all.push_back(std::move(b));
    auto last = std::chrono::system_clock::time_point{};
    for (size_t i = 0; i < all.size(); ++i) {
      const auto date = all[i]->msg.date.value_or(all[i]->date);
      // The gap is measured from the message before, not from the start of the section: 10:00,
      // 10:14 and 10:28 share a section, and 10:44 opens the next. A gap of exactly snapInterval
      // does not split, nor does a date earlier than the last.
      if (bubbleSection.empty() || std::chrono::duration<double>(date - last).count() > snapInterval)
        bubbleSection.emplace_back();
      bubbleSection.back().push_back(all[i]);
      last = date;
      // After a pull, numFetched older bubbles come first, so the bubble at that index is the one
      // that was on top before. With 13 fetched it is the fourteenth. sectionIndex counts from 1,
      // rowIndex from 0.
      if (shouldReload && static_cast<int>(i) == numFetched) {
        sectionIndex = static_cast<int>(bubbleSection.size());
        rowIndex = static_cast<long>(bubbleSection.back().size()) - 1;
      }
    }
  }
  // The base class asks for counts and cells, so the sections have to be ready by now.
  ui::TableView::reloadData();
}

void UIBubbleTableView::appendDataWithRowAnimation(std::shared_ptr<NSBubbleData> data, ui::TableViewRowAnimation animation) {
  if (!data) return;
  beginUpdates();
  // The first bubble opens a section, as does one that comes more than snapInterval after the last
  // bubble.
  bool newSection = bubbleSection.empty();
  if (!newSection && !bubbleSection.back().empty() && bubbleSection.back().back() &&
      std::chrono::duration<double>(data->date - bubbleSection.back().back()->date).count() > snapInterval)
    newSection = true;
  if (newSection) {
    bubbleSection.emplace_back();
    insertSections({static_cast<int>(bubbleSection.size()) - 1}, animation);
  }
  bubbleSection.back().push_back(data);
  // Row 0 is the date, so the count after the push is the row itself: the third bubble of a
  // section is at row 3.
  data->indexPath = ui::IndexPath::forRowInSection(static_cast<int>(bubbleSection.back().size()),
                                                   static_cast<int>(bubbleSection.size()) - 1);
  // A new section brings its date row and its first bubble along with it, so inserting the row as
  // well would count it twice.
  if (!newSection) insertRowsAtIndexPaths({data->indexPath}, animation);
  endUpdates();
}

void UIBubbleTableView::scrollBubbleViewToBottomAnimated(bool animated) {
  if (bubbleSection.empty()) return;
  const int s = static_cast<int>(bubbleSection.size()) - 1;
  // The number of bubbles is also the last row, because the date takes row 0.
  scrollToRowAtIndexPath(ui::IndexPath::forRowInSection(static_cast<int>(bubbleSection[static_cast<size_t>(s)].size()), s),
                         ui::TableViewScrollPosition::Bottom, animated);
}

// Position of a bubble among all bubbles, from 0, with the date rows not counted: after a section
// of 3, row 2 of section 1 gives 3 + 2 - 1 = 4. The path has to name a bubble, since the date row
// of section 0 would give -1.
int UIBubbleTableView::caculatePosition(ui::IndexPath path) const {
  int n = 0;
  for (int s = 0; s < path.section && s < static_cast<int>(bubbleSection.size()); ++s)
    n += static_cast<int>(bubbleSection[static_cast<size_t>(s)].size());
  return n + path.row - 1;
}

void UIBubbleTableView::showTheTimeLine(long n) { ZLOGD(kBubbleTag) << "showTheTimeLine " << n; }

void UIBubbleTableView::pullToRefreshTriggered() {
  ZLOGI(kBubbleTag) << "reload database...";
  // Set before the older messages are asked for: the data source reloads this table while it
  // answers, and the flag keeps BubbleRows from scrolling to the bottom. numFetched is not known
  // until that call returns.
  shouldReload = true;
  numFetched = bubbleDataSource ? bubbleDataSource->bubbleTableViewLoadOlder(*this) : 0;
  refresh_->endRefreshing();
}

void UIBubbleTableView::scrollViewDidScroll(ui::ScrollView&) { refresh_->setHidden(!notExceedMaxAmount); }

void UIBubbleTableView::scrollViewDidEndDraggingWillDecelerate(ui::ScrollView&, bool) {
  // The refresh view takes the release itself; it counts only near the top.
  released_ = contentOffset().y < bounds().height();
}

void UIBubbleTableView::scrollViewDidEndDecelerating(ui::ScrollView&) {
  if (!shouldReload) return;
  // The reload made during the pull ran before numFetched had its new value. This one finds the
  // section and row of the bubble that was on top.
  reloadData();
  ZLOGI(kBubbleTag) << "rowIndex =" << rowIndex << " sectionIndex = " << sectionIndex;
  // sectionIndex counts from 1, so both being 0 means that no place was found yet. As row 0 is the
  // date, rowIndex names the row just above the remembered bubble: its date row, or the message
  // before it.
  if (!(rowIndex == 0 && sectionIndex == 0))
    scrollToRowAtIndexPath(ui::IndexPath::forRowInSection(static_cast<int>(rowIndex), sectionIndex - 1),
                           ui::TableViewScrollPosition::Top, false);
  // Cleared after the reload, which reads it to find the place. Later scrolling then leaves the
  // table alone until the next pull.
  shouldReload = false;
}

int UIBubbleTableView::numberOfSectionsInTableView(ui::TableView&) {
  // The typing row is a section of its own after the last one with bubbles; the methods below know
  // it by its section number.
  return static_cast<int>(bubbleSection.size()) + (typingBubble != 0 ? 1 : 0);
}

int UIBubbleTableView::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  if (section >= static_cast<int>(bubbleSection.size())) return 1;
  return static_cast<int>(bubbleSection[static_cast<size_t>(section)].size()) + 1;
}

double UIBubbleTableView::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.section >= static_cast<int>(bubbleSection.size()))
    return std::max(UIBubbleTypingTableViewCell::height(), showAvatars ? 44.0 : 0.0);
  if (p.row == 0) return isUsingPad ? UIBubbleHeaderTableViewCell::heightForPad() : UIBubbleHeaderTableViewCell::height();
  const auto& b = bubbleSection[static_cast<size_t>(p.section)][static_cast<size_t>(p.row - 1)];
  const bool member = b->msg.member_idx >= 1;
  // Has to agree with setupInternalData, which aligns the bubble to the bottom and puts the name
  // in the 20 points above it.
  double h = b->insets.top + (b->view ? b->view->frame().height() : 0) + b->insets.bottom + (member ? 20 : 0);
  // Leaves room for the avatar beside a low bubble: one 40 high counts as 44 and gives a row of
  // 59; with a name it is 60, counts as 64 and gives 79.
  if (showAvatars) h = std::max(h, member ? 64.0 : 44.0);
  return h + 15;
}

ui::TableViewCellPtr UIBubbleTableView::tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.section >= static_cast<int>(bubbleSection.size())) {
    auto cell = std::static_pointer_cast<UIBubbleTypingTableViewCell>(dequeueReusableCellWithIdentifierForIndexPath(kTypingId, p));
    cell->setBackgroundColor(ui::Color::clear());
    cell->setType(typingBubble);
    cell->showAvatar = showAvatars;
    return cell;
  }
  const auto& section = bubbleSection[static_cast<size_t>(p.section)];
  if (p.row == 0) {
    auto cell = std::static_pointer_cast<UIBubbleHeaderTableViewCell>(dequeueReusableCellWithIdentifierForIndexPath(kHeaderId, p));
    // Set before setDate, which takes the label's font and size from it when it makes the label.
    cell->isUsingPad = isUsingPad;
    cell->setBackgroundColor(ui::Color::clear());
    cell->setDate(section.front()->date);
    return cell;
  }
  const auto& bubble = section[static_cast<size_t>(p.row - 1)];
  auto cell = bubbleCellFor(*bubble);
  cell->delegate = this;
  cell->navController = navController;
  // showAvatar and isUsingPad have to be set before the bubble is: the set-up draws by them, and
  // isSetUpFor compares them with the last set-up.
  cell->showAvatar = showAvatars;
  cell->isUsingPad = isUsingPad;
  cell->indexPath = p;
  cell->setBackgroundColor(ui::Color::clear());
  // Set up at the size the table gives its row, which it sets next.
  cell->setDataInternalAtSize(bubble, ui::Size{bounds().width(), tableViewHeightForRowAtIndexPath(*this, p)});
  return cell;
}

std::shared_ptr<UIBubbleTableViewCell> UIBubbleTableView::bubbleCellFor(const NSBubbleData& bubble) {
  // Every cell the table has put aside comes here; the one that showed this bubble last is taken
  // first, so a reload after a new message sets up only the new bubble's cell.
  while (auto spare = dequeueReusableCellWithIdentifier(kBubbleId))
    spareCells_.push_back(std::static_pointer_cast<UIBubbleTableViewCell>(spare));
  // Comparing addresses is enough: a spare cell still shares ownership of its bubble, so no other
  // bubble can have that address.
  auto it = std::find_if(spareCells_.begin(), spareCells_.end(),
                         [&](const auto& c) { return c->data.get() == &bubble; });
  // Without a match, any spare cell will do, and its set-up is made anew for this bubble. A new
  // cell is made when there are no spares.
  if (it == spareCells_.end() && !spareCells_.empty()) it = spareCells_.end() - 1;
  if (it == spareCells_.end())
    return std::make_shared<UIBubbleTableViewCell>(ui::TableViewCellStyle::Default, kBubbleId);
  auto cell = std::move(*it);
  spareCells_.erase(it);
  return cell;
}

std::vector<std::string> UIBubbleTableView::lines() {
  std::vector<std::string> out;
  for (int s = 0; s < static_cast<int>(bubbleSection.size()); ++s) {
    // Runs up to and including the number of bubbles, as the date row comes on top of them. The
    // typing row is not among the lines.
    for (int r = 0; r <= static_cast<int>(bubbleSection[static_cast<size_t>(s)].size()); ++r) {
      const auto p = ui::IndexPath::forRowInSection(r, s);
      auto cell = cellForRowAtIndexPath(p);
      if (!cell) {
        // A row off the screen is read from a cell laid out for it alone.
        cell = tableViewCellForRowAtIndexPath(*this, p);
        // The frame gives the cell the size its row would have on the screen, so the sizes in its
        // line match those of a visible row.
        cell->setFrame(ui::Rect(0, 0, bounds().width(), tableViewHeightForRowAtIndexPath(*this, p)));
      }
      out.push_back(cell->visibleText());
    }
  }
  return out;
}
