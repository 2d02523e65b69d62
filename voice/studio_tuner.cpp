/*
 * Supplies the language table and the tuning controls of the radio page. A strip scrolls freely,
 * snaps to a cell when it comes to rest and, after a second without another snap, reports a
 * changed position to its tune delegate, which reads it back through position(). The volume knob
 * turns finger movement around its centre into an angle, applies the matching amplification at
 * once and stores it when the touch ends. The knob's angles are file-level state, so they are
 * shared by its instances.
 */
#include "voice/studio_tuner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/image_resources.h"
#include "ui/shared_alerts.h"
#include "voice/dq_audio_msg.h"

namespace studio {

namespace {
struct Language {
  const char* code;
  const char* name;
};
// The position in this table is what "StudioLang" stores, so reordering rows would change the
// meaning of saved settings.
const Language kTable[kLanguages] = {
    {"en", "English"},  {"es", "Espãnol"},   {"fr", "Français"},   {"zh", "中文"},    {"pt", "Português"},
    {"ja", "日本語"},   {"it", "Italiano"},  {"ko", "한국의"},     {"de", "Deutsch"}, {"iw", "עברית"},
    {"nl", "Nederlands"}, {"ar", "العربية"}, {"ru", "Pусский"},    {"my", "Myanmar"}, {"th", "ภาษาไทย"},
    {"tr", "Türkçe"},   {"da", "Dansk"},     {"ro", "Română"},     {"x1", ""},        {"x2", ""},
    {"x3", ""}};
}  // namespace

std::string languageCode(int position) {
  // Falls back to "en" outside the table, so a caller gets a usable code for any position.
  return position >= 0 && position < kLanguages ? kTable[position].code : "en";
}

std::string languageName(int position) {
  return position >= 0 && position < kLanguages ? kTable[position].name : "";
}

int languagePositionFor(const std::string& preferred) {
  // Matches the table's code as a prefix, so a preferred "zh-Hans" finds "zh" at position 3. Only
  // the chosen languages are searched, not the unnamed rows at the end.
  for (int i = 0; i < kChosenLanguages; ++i)
    if (preferred.rfind(kTable[i].code, 0) == 0) return i;
  return -1;
}

}  // namespace studio

namespace {
// The knob's angle and the finger's last angle are kept for the class, as the radio has one.
double gKnobAngle = 0;
// Set by touchBegan and then by each move, so that a move is measured from the previous point
// rather than from the start of the touch.
double gFingerAngle = 0;
}  // namespace

// ---- strips

DQStudioStrip::DQStudioStrip(ui::Rect frame, bool language, bool pad)
    : ui::ScrollView(frame), language_(language), cellWidth_(language ? (pad ? 91 : 62) : (pad ? 84 : 54)) {
  // Row 0 is the title, so position p belongs to row p + 1.
  if (language_) {
    rows_.push_back(ui::localizedText("Language"));
    for (int i = 0; i < studio::kChosenLanguages; ++i) rows_.push_back(studio::languageName(i));
    for (int i = 0; i < 3; ++i) rows_.push_back("  ");
    setBackgroundColor(ui::Color::rgb(0.92, 0.92, 0.92, 0.92));
  } else {
    rows_.push_back(ui::localizedText("Channel"));
    for (int i = 1; i <= 10; ++i) rows_.push_back(std::to_string(i));
    rows_.push_back("");
    rows_.push_back("");
    setBackgroundColor(ui::Color::rgb(0.9, 0.9, 0.9, 0.95));
  }
  // Rows along the strip: the first (and the channel strip's twelfth) wider than the others.
  double width = 0;
  // On the phone the channel strip's 13 rows come to 2 * 125 + 11 * 54 = 844, the width that can
  // be scrolled.
  for (size_t r = 0; r < rows_.size(); ++r) {
    const bool wide = r == 0 || (!language_ && r == 11);
    width += wide ? (language_ ? (pad ? 257 : 119) : (pad ? 258 : 125)) : cellWidth_;
  }
  setContentSize({width, frame.height()});
  setShowsHorizontalScrollIndicator(false);
  setShowsVerticalScrollIndicator(false);
  setAccessibilityIdentifier(language_ ? "language" : "channel");
  setDelegate(this);
}

DQStudioStrip::~DQStudioStrip() {
  // The pending call holds a bare pointer to this strip and would run on a destroyed object.
  if (pending_) pending_->cancel();
  setDelegate(nullptr);
}

// Sets the position without telling the delegate, which makes it suitable for restoring a stored
// value.
void DQStudioStrip::toPosition(int32_t p) {
  position_ = p;
  setContentOffset({p * cellWidth_, 0}, true);
}

int32_t DQStudioStrip::snapAt(double offset, bool dragEnd) const {
  if (offset < 0) return 0;
  const double o = language_ && dragEnd ? offset + 31 : offset;
  // Adding 0.5 before the cast rounds to the nearest cell: a phone channel strip at offset 140
  // gives 140 / 54 + 0.5 = 3.09, so position 3.
  return int32_t(o / cellWidth_ + 0.5);
}

void DQStudioStrip::snap(bool dragEnd) {
  const int32_t p = snapAt(contentOffset().x, dragEnd);
  setContentOffset({p * cellWidth_, 0}, true);
  // Another snap within the second replaces the waiting one, so scrolling on past several cells
  // tunes only the last.
  if (pending_) pending_->cancel();
  pending_ = platform::RunLoop::main().postAfter(std::chrono::seconds(1), [this, p] { aboutToTune(p); });
}

void DQStudioStrip::aboutToTune(int32_t p) {
  pending_.reset();
  // Coming back to the current position must not join the same channel again.
  if (p == position_) return;
  if (delegate_) delegate_->beginFlashing();
  // The position has to change before beginTuning, because the page reads it from the strip there.
  position_ = p;
  if (delegate_) delegate_->beginTuning();
}

void DQStudioStrip::scrollViewDidEndDraggingWillDecelerate(ui::ScrollView&, bool decelerate) {
  // A strip that still glides is snapped by scrollViewDidEndDecelerating instead, once it has
  // stopped.
  if (!decelerate) snap(true);
}

void DQStudioStrip::scrollViewDidEndDecelerating(ui::ScrollView&) { snap(false); }

// ---- volume knob

DQStudioVolume::DQStudioVolume(ui::Rect frame) : ui::Control(frame) {
  setAccessibilityIdentifier("volume");
  const double ratio = Preference::readFloatWithDefault("AmpRatio", 1.0f);
  // A stored ratio beyond the knob's range is shown at the nearest end.
  gKnobAngle = std::clamp(ratio * kPerRatio, 0.0, kMaxAngle);
  auto bg = std::make_shared<ui::ImageView>(ui::ImageResources::named("tuner.png"));
  bg->setFrame(ui::Rect(0, 0, frame.width(), frame.height()));
  addSubview(bg);
  pointer_ = std::make_shared<ui::ImageView>(ui::ImageResources::named("tuner_0.png"));
  pointer_->setFrame(ui::Rect(9, 16, 69, 69));
  pointer_->setTransform(ui::View::Transform{1, gKnobAngle});
  addSubview(pointer_);
  addGestureRecognizer(std::make_shared<ui::TouchGestureRecognizer>(
      [this](ui::Point p) { touchBegan(p); }, [this](ui::Point p) { touchMoved(p); },
      [this](ui::Point) { touchEnded(); }));
}

double DQStudioVolume::angle() const { return gKnobAngle; }

void DQStudioVolume::touchBegan(ui::Point p) { gFingerAngle = std::atan2(p.y - 50, p.x - 41); }

void DQStudioVolume::touchMoved(ui::Point p) {
  const double a = std::atan2(p.y - 50, p.x - 41);
  // Past the left side the angle jumps by a whole turn: only the new angle is kept then.
  if (std::abs(a - gFingerAngle) <= 2) {
    // The knob turns three quarters as far as the finger: 0.4 rad of finger movement adds about
    // 0.3 rad. The clamp stops it at both ends.
    gKnobAngle = std::clamp(gKnobAngle + (a - gFingerAngle) / 1.333, 0.0, kMaxAngle);
    DQAudioMsg::instance()->setRatio(float(gKnobAngle / kPerRatio));
    pointer_->setTransform(ui::View::Transform{1, gKnobAngle});
  }
  // Updated even when the turn was skipped; otherwise the following moves would still be compared
  // with the angle from before the jump and be skipped too.
  gFingerAngle = a;
}

void DQStudioVolume::touchEnded() { Preference::writeFloatWithVal("AmpRatio", DQAudioMsg::instance()->ratio()); }

std::vector<std::string> DQStudioVolume::stateWords() const {
  char b[32];
  std::snprintf(b, sizeof b, "volume %.2f", gKnobAngle / kPerRatio);
  return {b};
}
