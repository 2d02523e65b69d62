// The chat input bar, its smiley and sticker pages and its panel.
#include "messaging/face_tool_bar.h"

#include <algorithm>
#include <cmath>

#include "messaging/emoji.h"
#include "messaging/tool_menu_view.h"
#include "platform/device.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/image_resources.h"
#include "ui/shared_alerts.h"
#include "ui/text_metrics.h"
#include "ui/window.h"

namespace {

constexpr const char* kBarTag = "FaceToolBar";
constexpr int kToolTag = 2000;
constexpr int kFaceTag = 2001;
// The counts follow from the page sizes. Phone: 66 smileys at 23 a page take 3 pages and 100
// stickers at 15 a page take 7, so 10. Tablet: 35 a page gives 2 and 10 a page gives 10, so 12.
constexpr int kPhonePages = 10;
constexpr int kPadPages = 12;

// Held weakly, so registering a bar does not keep it alive; getInstance() gives null once the bar
// is gone.
std::weak_ptr<FaceToolBar>& currentBar() {
  static std::weak_ptr<FaceToolBar> bar;
  return bar;
}

// One count for the whole process. The constructor puts it back to 1, because a new bar starts at
// its one-line height and growTextView() resizes only when the count differs.
int& rememberedLines() {
  static int lines = 1;
  return lines;
}

double screenWidth() { return ui::Screen::main().bounds().width(); }

bool isCode(const std::string& s) {
  const auto& all = Emoji::allEmoji();
  return std::find(all.begin(), all.end(), s) != all.end();
}

// The last |n| characters of |text| (UTF-8), or nullopt when it has fewer.
std::optional<size_t> startOfLast(const std::vector<std::string>& chars, size_t n) {
  if (chars.size() < n) return std::nullopt;
  return chars.size() - n;
}

// Joins the half-open range from |from| up to but not including |to|; equal bounds give "".
std::string joined(const std::vector<std::string>& chars, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += chars[i];
  return out;
}

}  // namespace

// ---- FacialView

FacialView::FacialView(ui::Rect frame) : ui::View(frame), faces(Emoji::allEmoji()) {}

void FacialView::addCodeButton(ui::Rect frame, const std::string& image, int tag) {
  auto b = std::make_shared<ui::Button>(frame);
  b->setBackgroundColor(ui::Color::clear());
  if (!image.empty()) b->setImage(ui::ImageResources::named(image));
  // The tag is the code's index in the table, so one handler serves the whole page: selected()
  // turns the tag back into the code.
  b->setTag(tag);
  b->setAccessibilityIdentifier(tag == kDeleteTag ? "faceDelete" : Emoji::emojiWithIndex(tag));
  b->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control& c) { selected(c.tag()); });
  addSubview(b);
}

// Four rows of |columns| slots; the last slot is the delete key at |deleteKey|. The smiley of a
// slot is page × (slots − 1) + slot; a page ends after the last smiley (index 65).
void FacialView::loadSmileys(int page, ui::Size cell, int columns, double side, ui::Rect deleteKey) {
  // |last| is both the delete key's slot and the number of smileys on a page. With 6 columns it is
  // 23, so page 1 starts at index 23 and page 2 at 46.
  const int last = 4 * columns - 1;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < columns; ++column) {
      const int slot = row * columns + column;
      // Tested before the index limit, so that a page that runs out of smileys still gets its
      // delete key. Phone page 2 fills slots 0–19 with indexes 46–65, leaves 20–22 empty and has
      // the key in slot 23.
      if (slot == last) {
        addCodeButton(deleteKey, "faceDelete.png", kDeleteTag);
        continue;
      }
      const int index = page * last + slot;
      if (index >= Emoji::kFirstMarker) continue;
      char name[32];
      // The pictures are numbered from 1 and the table from 0.
      std::snprintf(name, sizeof name, "sm%02d.png", index + 1);
      addCodeButton(ui::Rect(column * cell.width + 8, row * cell.height + 3, side, side), name, index);
    }
  }
}

void FacialView::loadFacialView(int page, ui::Size cell) {
  loadSmileys(page, cell, 6, 30, ui::Rect(5 * cell.width - 4, 3 * cell.height, 52, 43));
}

void FacialView::loadFacialViewForPad(int page, ui::Size cell) {
  loadSmileys(page, cell, 9, 36, ui::Rect(8 * cell.width - 6, 3 * cell.height, 74, 54));
}

// |rows| rows of 5 stickers, n = page × 5 × rows + slot + 1; slots past the last stay empty.
void FacialView::loadStickers(int page, ui::Size cell, int rows, bool pad) {
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < 5; ++column) {
      // Phone page 6 starts at 6 × 15 + 1 = 91, so its first ten slots hold 91–100 and the last
      // five are skipped.
      const int n = page * 5 * rows + row * 5 + column + 1;
      if (n > 100) continue;
      char name[32];
      std::snprintf(name, sizeof name, "em%03d.gif", n);
      const ui::Size s = ui::ImageResources::named(name).size;
      const double x = pad ? column * cell.width + (cell.width - s.width) / 2 + 25
                           : column * cell.width + (cell.width - s.width / 2) / 2 + 15;
      const double divisor = pad ? 1.5 : 3;
      // n + 74 is the table index of sticker n, which selected() needs to find its code.
      addCodeButton(ui::Rect(x, row * cell.height, s.width / divisor, s.height / divisor), name, n + 74);
    }
  }
}

void FacialView::loadAnimatedView(int page, ui::Size cell) { loadStickers(page, cell, 3, false); }

void FacialView::loadAnimatedViewForPad(int page, ui::Size cell) { loadStickers(page, cell, 2, true); }

void FacialView::selected(int tag) {
  if (!delegate) return;
  // The delete tag lies far outside the table, so it has to be handled before the range check
  // below, which would drop it.
  if (tag == kDeleteTag) {
    delegate->selectedFacialView("delete");
    return;
  }
  ZLOGD(kBarTag) << "bt.tag==" << tag;
  if (tag < 0 || tag >= static_cast<int>(faces.size())) return;
  delegate->selectedFacialView(faces[static_cast<size_t>(tag)]);
}

std::vector<int> FacialView::tags() const {
  std::vector<int> out;
  for (const auto& v : subviews()) out.push_back(v->tag());
  return out;
}

// ---- FaceToolBar

void FaceToolBar::setInstance(const std::shared_ptr<FaceToolBar>& bar) { currentBar() = bar; }
std::shared_ptr<FaceToolBar> FaceToolBar::getInstance() { return currentBar().lock(); }
int FaceToolBar::lineCount() { return rememberedLines(); }

FaceToolBar::FaceToolBar(ui::Rect frame, ui::View& superView, std::shared_ptr<ZunaUser> user)
    : ui::Toolbar(frame), myuser(std::move(user)), theSuperView_(&superView) {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The keyboard moves the bar.
  keyboard_.emplace_back(center, center.addObserver("UIKeyboardWillShowNotification", [this](const auto& n) {
    inputKeyboardWillShow(n.userInfo);
  }));
  keyboard_.emplace_back(center, center.addObserver("UIKeyboardWillHideNotification", [this](const auto&) {
    inputKeyboardWillHide();
  }));
  // The device kind and the panel height must be known before the views are made: barHeight(),
  // pageWidth(), the image names and the frames in both set-up methods depend on them.
  isUsingPad = platform::Device::isTablet();
  rememberedLines() = 1;
  keyboardHeight = isUsingPad ? 264 : 216;
  setupBar();
  setupContainerView();
  // Returns to the page stored by saveFacePage(). It has to come after setupContainerView(), which
  // makes the scroll view that changePage() moves.
  changePage(static_cast<int>(Preference::readInt("FaceToolPage")));
}

FaceToolBar::~FaceToolBar() {
  // The observers and the delegates set below hold plain pointers to this bar. The views are
  // shared and can outlive it, so each link is cut here before the members go.
  keyboard_.clear();
  if (sendPause_) sendPause_->cancel();
  if (textView_) textView_->setDelegate(nullptr);
  if (scrollView_) scrollView_->setDelegate(nullptr);
  for (auto& p : pages_) p->delegate = nullptr;
}

void FaceToolBar::setupBar() {
  const double host = theSuperView_->bounds().height();
  const double width = theSuperView_->bounds().width();
  const double h = barHeight();
  const double W = screenWidth();
  toolBar_ = std::make_shared<ui::View>(ui::Rect(0, host - h, width, h));
  toolBar_->setAccessibilityIdentifier("FaceToolBar");
  toolButton_ = std::make_shared<ui::Button>(isUsingPad ? ui::Rect(5, 1, 60, 60) : ui::Rect(5, h - 38, 34, 34));
  toolButton_->setTag(kToolTag);
  toolButton_->setAccessibilityIdentifier("ToolMenu");
  toolButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { toolBtnClick(); });
  faceButton_ = std::make_shared<ui::Button>(isUsingPad ? ui::Rect(80, 1, 60, 60) : ui::Rect(40, h - 38, 34, 34));
  faceButton_->setTag(kFaceTag);
  faceButton_->setAccessibilityIdentifier("Smileys");
  faceButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { faceBtnClick(); });
  setButtonImages("att_small", "face");
  const double tx = faceButton_->frame().maxX() + 2;
  // On a phone 320 wide the text starts at 40 + 34 + 2 = 76 and is 320 - 60 - 76 = 184 wide,
  // ending at 260. The send button then takes 262 to 312.
  textView_ = std::make_shared<CustomResponderTextView>(
      isUsingPad ? ui::Rect(tx, 9, 480, 45) : ui::Rect(tx, 4, W - 60 - tx, 34));
  textView_->setFont(ui::Font{"Helvetica", isUsingPad ? 24.0 : 18.0, false});
  textView_->setCornerRadius(5);
  textView_->setReturnKeyType(ui::ReturnKeyType::Send);
  textView_->setDelegate(this);
  textView_->setAccessibilityIdentifier("input");
  const ui::Rect t = textView_->frame();
  sendButton_ = std::make_shared<ui::Button>(
      isUsingPad ? ui::Rect(t.maxX() + 5, t.midY() - 16, 80, 32) : ui::Rect(t.maxX() + 2, t.midY() - 15, 50, 30));
  sendButton_->setTitle(ui::localizedText("Send"));
  sendButton_->titleLabel().setFont(ui::Font::systemFont(isUsingPad ? 18 : 15));
  sendButton_->setBackgroundColor(ui::Color::clear());
  sendButton_->setAccessibilityIdentifier("Send");
  sendButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { sendAction(); });
  for (const auto& v : std::vector<ui::ViewPtr>{toolButton_, faceButton_, textView_, sendButton_}) toolBar_->addSubview(v);
  theSuperView_->addSubview(toolBar_);
}

// The paging step. On a tablet it must stay equal to the 704 that buildPages() uses to place the
// pages, or the pages and the dots drift apart.
double FaceToolBar::pageWidth() const { return isUsingPad ? 704 : screenWidth(); }

void FaceToolBar::setupContainerView() {
  const ui::Rect host = theSuperView_->bounds();
  // Starts just below the host's bottom edge; showContainerView() later lifts it by
  // keyboardHeight.
  containerView_ = std::make_shared<ui::View>(ui::Rect(0, host.height(), host.width(), keyboardHeight));
  containerView_->setBorderWidth(0.5);
  containerView_->setHidden(true);
  const int pages = isUsingPad ? kPadPages : kPhonePages;
  scrollView_ = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, pageWidth(), keyboardHeight));
  scrollView_->setContentSize({pageWidth() * pages, keyboardHeight});
  scrollView_->setPagingEnabled(true);
  scrollView_->setHidden(true);
  scrollView_->setDelegate(this);
  scrollView_->setAccessibilityIdentifier("FacePages");
  pageControl_ = std::make_shared<ui::PageControl>(isUsingPad ? ui::Rect(309, 216, 150, 30) : ui::Rect(88, 170, 150, 30));
  pageControl_->setNumberOfPages(pages);
  pageControl_->setCurrentPage(0);
  pageControl_->setHidden(true);
  pageControl_->setAccessibilityIdentifier("FaceDots");
  pageControl_->addTarget(ui::ControlEvent::ValueChanged, [this](ui::Control&) { onPageControllChange(); });
  containerView_->addSubview(scrollView_);
  containerView_->addSubview(pageControl_);
  makeToolMenu();
  theSuperView_->addSubview(containerView_);
  // The pages come after the page is shown (the bar is still being made: a token of its own).
  std::weak_ptr<int> alive = alive_;
  // During construction no shared_ptr owns the bar yet, so weak_from_this() would be empty. alive_
  // is destroyed with the bar, so the queued task finds its weak pointer expired and leaves |this|
  // alone.
  platform::RunLoop::main().post([this, alive] {
    if (alive.lock()) buildPages();
  });
}

void FaceToolBar::makeToolMenu() {
  toolMenuView_ = std::make_shared<ToolMenuView>(ui::Rect(0, 0, theSuperView_->bounds().width(), keyboardHeight), myuser);
  toolMenuView_->setHidden(true);
  containerView_->addSubview(toolMenuView_);
}

void FaceToolBar::buildPages() {
  // Both the queued task and the first tap on the smiley button may get here; whichever comes
  // first builds, and the other finds the flag set.
  if (pagesBuilt_) return;
  pagesBuilt_ = true;
  const double W = screenWidth();
  const int pages = isUsingPad ? kPadPages : kPhonePages;
  for (int page = 0; page < pages; ++page) {
    std::shared_ptr<FacialView> v;
    if (!isUsingPad) {
      v = std::make_shared<FacialView>(ui::Rect(page * W, 15, W, 170));
      // The loaders count pages within their own kind, so the smiley pages are subtracted: phone
      // page 3 is sticker page 0.
      if (page < 3) v->loadFacialView(page, {W / 6, 43});
      else v->loadAnimatedView(page - 3, {W / 5, 56});
    } else if (page < 2) {
      v = std::make_shared<FacialView>(ui::Rect(120 + page * 704, 30, 704, 216));
      v->loadFacialViewForPad(page, {50, 39});
    } else {
      v = std::make_shared<FacialView>(ui::Rect(12 + page * 704, 15, 704, 216));
      v->loadAnimatedViewForPad(page - 2, {136, 100});
    }
    v->setBackgroundColor(ui::Color::clear());
    v->delegate = this;
    scrollView_->addSubview(v);
    pages_.push_back(v);
  }
}

void FaceToolBar::setButtonImages(const std::string& tool, const std::string& face) {
  toolButton_->setImage(ui::ImageResources::named(image(tool)));
  faceButton_->setImage(ui::ImageResources::named(image(face)));
}

void FaceToolBar::saveFacePage() { Preference::writeIntWithVal("FaceToolPage", pageControl_->currentPage()); }

// ---- sending and picking

void FaceToolBar::sendAction() {
  const std::string text = textView_->text();
  if (text.empty()) return;
  if (delegate) delegate->sendTextAction(text);
  textView_->setText("");
  saveFacePage();
  // A second tap right after a send does nothing.
  if (sendPause_) sendPause_->cancel();
  std::weak_ptr<ui::View> weak = weak_from_this();
  // While sendPause_ is set, textViewDidChangeSelection() keeps the button disabled even if new
  // text is typed. After 200 ms the timer clears it and enables the button only if there is text.
  // The weak pointer covers a bar destroyed in the meantime.
  sendPause_ = platform::RunLoop::main().postAfter(std::chrono::milliseconds(200), [weak] {
    if (auto bar = std::static_pointer_cast<FaceToolBar>(weak.lock())) {
      bar->sendPause_.reset();
      bar->sendButton_->setEnabled(!bar->textView_->text().empty());
    }
  });
  // The text is empty by now, so this disables the button and brings a grown bar back to one line.
  textViewDidChangeSelection();
}

bool FaceToolBar::textViewShouldChangeTextInRangeReplacementText(ui::TextView&, ui::TextRange, const std::string& r) {
  // Only a replacement that is exactly one newline counts as the return key; pasted text with a
  // newline inside it is inserted as usual. Returning false at the end keeps the newline out of
  // the cleared field.
  if (r != "\n") return true;
  // The return key sends, an empty text too.
  const std::string text = textView_->text();
  if (delegate) delegate->sendTextAction(text);
  textView_->setText("");
  textViewDidChangeSelection();
  saveFacePage();
  return false;
}

void FaceToolBar::selectedFacialView(const std::string& code) {
  std::string text = textView_->text();
  if (code == "delete") {
    if (text.empty()) return;
    // Works on characters, not bytes, so that a multi-byte letter is never cut in half. The empty
    // check above also keeps size() - 1 from wrapping round.
    const auto chars = ui::utf8Characters(text);
    size_t cut = chars.size() - 1;
    // Tries the last four characters as a code, then the last three, and otherwise removes one
    // character. For "hi:-)" the four are "i:-)", which is no code, but the three are ":-)", so
    // cut is 2 and "hi" remains. A text too short for a try gives nullopt and falls through.
    if (auto at = startOfLast(chars, 4); at && isCode(joined(chars, *at, chars.size()))) {
      cut = *at;
    } else if (auto at3 = startOfLast(chars, 3); at3 && isCode(joined(chars, *at3, chars.size()))) {
      cut = *at3;
    }
    textView_->setText(joined(chars, 0, cut));
  } else if (code.rfind("(g.f", 0) == 0) {
    ZLOGI(kBarTag) << "str == " << code;
    // A sticker goes out at once as a message of its own. Typed text stays in the field, which is
    // why this branch returns without updating the button or the height.
    if (delegate) delegate->sendTextAction(code);
    saveFacePage();
    return;
  } else {
    textView_->setText(text + code);
  }
  textViewDidChangeSelection();
}

// ---- growth

void FaceToolBar::textViewDidChangeSelection() {
  sendButton_->setEnabled(!textView_->text().empty() && !sendPause_);
  growTextView();
}

void FaceToolBar::growTextView() {
  const double font = textView_->font().pointSize;
  const double L = ui::TextMetrics::lineHeight(font);
  const double width = textView_->frame().width() - 16;  // the text's inner margins
  const auto layout = ui::TextMetrics::layoutText(textView_->text(), font, width);
  // Empty text counts as one line. The 16 added here is the vertical margin of the text view.
  const double h = std::max<size_t>(1, layout.lines.size()) * L + 16;
  const int n = static_cast<int>(std::floor(h / L));
  int lines = std::max(1, n);
  double target = h;
  if (n > 3) {
    lines = 3;
    target = 3 * L;
  }
  // Frames change only when the line count does. Say L is 20 and a second line begins in a 34 high
  // field: h is 56, n is 2 and d is 22. The bar's top rises by 22 and its height grows by 22, so
  // its bottom edge stays put. The buttons move down by 22 inside it to keep their distance from
  // that edge, and the table gives up 22. A negative d undoes this in the same way.
  if (lines != rememberedLines()) {
    const double d = target - textView_->frame().height();
    ui::Rect b = toolBar_->frame();
    toolBar_->setFrame(ui::Rect(b.x(), b.y() - d, b.width(), b.height() + d));
    // The bar's own frame follows the plain view that is really on screen; setBarY() keeps the
    // same rule.
    setFrame(toolBar_->frame());
    ui::Rect t = textView_->frame();
    textView_->setFrame(ui::Rect(t.x(), t.y(), t.width(), t.height() + d));
    ui::Rect s = sendButton_->frame();
    sendButton_->setFrame(ui::Rect(s.x(), s.y() + d, s.width(), s.height()));
    for (auto* button : {toolButton_.get(), faceButton_.get()}) {
      ui::Rect f = button->frame();
      button->setFrame(ui::Rect(f.x(), f.y() + d, f.width(), f.height()));
    }
    if (tableView) {
      ui::Rect tf = tableView->frame();
      tableView->setFrame(ui::Rect(tf.x(), tf.y(), tf.width(), tf.height() - d));
    }
    tableViewScrollup();
  }
  rememberedLines() = lines;
}

// ---- panels

void FaceToolBar::hidePanels() {
  scrollView_->setHidden(true);
  pageControl_->setHidden(true);
  containerView_->setHidden(true);
  toolMenuView_->setHidden(true);
  sendButton_->setHidden(false);
}

void FaceToolBar::setBarY(double y) {
  ui::Rect b = toolBar_->frame();
  toolBar_->setFrame(ui::Rect(b.x(), y, b.width(), b.height()));
  setFrame(toolBar_->frame());
}

// |h| is where the table's bottom edge should be in the host, not its height. With h 219 and a
// table starting at 64 the height becomes 155; a negative result is held at 0.
void FaceToolBar::setTableHeight(double h) {
  if (!tableView) return;
  ui::Rect tf = tableView->frame();
  tableView->setFrame(ui::Rect(tf.x(), tf.y(), tf.width(), std::max(0.0, h - tf.y())));
}

void FaceToolBar::toolBtnClick() {
  scrollView_->setHidden(true);
  pageControl_->setHidden(true);
  sendButton_->setHidden(false);
  faceButton_->setImage(ui::ImageResources::named(image("face")));
  if (toolMenuView_->isHidden()) {
    containerView_->setHidden(false);
    // The menu must be visible before the text view gives up the keyboard: inputKeyboardWillHide()
    // closes everything when it finds both panels hidden.
    toolMenuView_->setHidden(false);
    toolButton_->setImage(ui::ImageResources::named(image("Text")));
    showContainerView();
    textView_->resignFirstResponder();
  } else {
    containerView_->setHidden(true);
    toolMenuView_->setHidden(true);
    toolButton_->setImage(ui::ImageResources::named(image("att_small")));
    // Nothing is moved here, since inputKeyboardWillShow() places the bar and the table when the
    // keyboard appears.
    textView_->becomeFirstResponder();
  }
}

void FaceToolBar::faceBtnClick() {
  toolButton_->setImage(ui::ImageResources::named(image("att_small")));
  if (scrollView_->isHidden()) {
    // A tap can come before the queued build has run, so the pages are made here if need be.
    buildPages();
    // Shown before resignFirstResponder() for the same reason as the tool menu: the keyboard's
    // hide handler must see an open panel.
    scrollView_->setHidden(false);
    pageControl_->setHidden(false);
    containerView_->setHidden(false);
    toolMenuView_->setHidden(true);
    sendButton_->setHidden(false);
    faceButton_->setImage(ui::ImageResources::named(image("Text")));
    textView_->resignFirstResponder();
    showContainerView();
  } else {
    hidePanels();
    faceButton_->setImage(ui::ImageResources::named(image("face")));
    textView_->becomeFirstResponder();
  }
}

void FaceToolBar::showContainerView() {
  const ui::Rect host = theSuperView_->bounds();
  // The bar sits right on top of the panel. In a host 480 high with a 216 panel and a 45 bar, the
  // bar goes to y 219, the panel to 264, and the table ends at 219.
  setBarY(host.height() - keyboardHeight - toolBar_->frame().height());
  ui::Rect c = containerView_->frame();
  containerView_->setFrame(ui::Rect(c.x(), host.height() - keyboardHeight, c.width(), c.height()));
  setTableHeight(host.height() - keyboardHeight - toolBar_->frame().height());
  std::weak_ptr<ui::View> weak = weak_from_this();
  // Queued, so that the table scrolls after the current call has finished changing the frames.
  platform::RunLoop::main().post([weak] {
    if (auto bar = std::static_pointer_cast<FaceToolBar>(weak.lock())) bar->tableViewScrollup();
  });
  if (isUsingPad) textView_->resignFirstResponder();
}

void FaceToolBar::hideToolBar(bool) {
  hidePanels();
  setButtonImages("att_small", "face");
  const ui::Rect host = theSuperView_->bounds();
  // Uses the bar's present height, so a bar grown to several lines still rests on the bottom edge.
  setBarY(host.height() - toolBar_->frame().height());
  containerView_->setFrame(ui::Rect(0, host.height(), host.width(), keyboardHeight));
  setTableHeight(host.height() - toolBar_->frame().height());
}

void FaceToolBar::dismissToolBar(bool) {
  textView_->resignFirstResponder();
  // Called directly as well, because the keyboard's hide handler does nothing while a panel is
  // open, and no notification need come if the keyboard was not up.
  hideToolBar(true);
}

void FaceToolBar::reloadToolBar(bool) {
  textView_->resignFirstResponder();
  hideToolBar(false);
  const ui::Rect frame = toolMenuView_->frame();
  toolMenuView_->removeFromSuperview();
  // The new menu is made from the present myuser and takes the old one's frame. It starts hidden
  // to match the closed state that hideToolBar() has just left.
  toolMenuView_ = std::make_shared<ToolMenuView>(frame, myuser);
  toolMenuView_->setHidden(true);
  containerView_->addSubview(toolMenuView_);
}

void FaceToolBar::inputKeyboardWillShow(const nlohmann::json& info) {
  // The keyboard takes the panel's place, so both panels close and the buttons get their resting
  // pictures back.
  hidePanels();
  setButtonImages("att_small", "face");
  std::weak_ptr<ui::View> weak = weak_from_this();
  platform::RunLoop::main().post([weak] {
    if (auto bar = std::static_pointer_cast<FaceToolBar>(weak.lock())) bar->tableViewScrollup();
  });
  // Stays in use when the notification carries no usable frame.
  double k = keyboardHeight;
  // value() throws on json that is not an object, hence the test first. Binding the temporary
  // result to a const reference keeps it alive to the end of the method.
  const auto& end = info.is_object() ? info.value("UIKeyboardFrameEndUserInfoKey", nlohmann::json()) : nlohmann::json();
  if (end.is_array() && end.size() == 4 && end[2].is_number() && end[3].is_number()) {
    k = end[3].get<double>();
    const ui::Rect screen = ui::Screen::main().bounds();
    // The array is x, y, width, height. On a wide screen the smaller side is taken, so a frame
    // reported with its sides swapped, 352 wide and 1024 high, still gives 352.
    if (toolBar_->frame().height() > 45 && screen.width() > screen.height()) k = std::min(k, end[2].get<double>());
  }
  const double host = theSuperView_->bounds().height();
  setBarY(host - k - toolBar_->frame().height());
  setTableHeight(host - k - toolBar_->frame().height());
}

void FaceToolBar::inputKeyboardWillHide() {
  // With a panel open the keyboard is only making room for it, and closing here would undo
  // showContainerView().
  if (scrollView_->isHidden() && toolMenuView_->isHidden()) hideToolBar(true);
}

// ---- pages and dots

void FaceToolBar::scrollViewDidScroll(ui::ScrollView& s) {
  const double w = pageWidth();
  // Rounds down, so the dot moves on only when the next page is fully reached: with pages 320
  // wide, offset 600 is still page 1. The width test avoids a division by zero.
  if (w > 0) pageControl_->setCurrentPage(static_cast<int>(std::floor(s.contentOffset().x / w)));
}

void FaceToolBar::changePage(int page) {
  const int pages = isUsingPad ? kPadPages : kPhonePages;
  // The stored page may not fit this device: 11 is valid among a tablet's 12 pages, but on a phone
  // it falls back to 0.
  if (page < 0 || page >= pages) page = 0;
  scrollView_->setContentOffset({page * pageWidth(), 0}, false);
}

void FaceToolBar::tapDotAction(int dot) {
  pageControl_->setCurrentPage(dot);
  scrollView_->setContentOffset({dot * pageWidth(), 0}, false);
}

void FaceToolBar::onPageControllChange() {
  // The control has already changed its own page when this runs, so only the scroll view has to
  // follow, here with animation.
  scrollView_->setContentOffset({pageControl_->currentPage() * pageWidth(), 0}, true);
}

void FaceToolBar::tableViewScrollup() {
  if (delegate) delegate->tableViewScrollUp();
}
