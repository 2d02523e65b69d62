// The radio's tuner: the language table, the language and channel strips that scroll like a
// dial and snap to whole entries, and the volume knob.
//
// Thread: main thread only; the strips' tune requests run on the main loop's timers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "ui/controls.h"
#include "ui/scroll_view.h"

namespace studio {
inline constexpr int kLanguages = 21;    // positions 0 to 20 (18 to 20 are blank rows)
inline constexpr int kChosenLanguages = 18;
// The two-letter code of a strip position (positions beyond the table give "en").
std::string languageCode(int position);
// The name the strip shows for a position ("" for the blank rows).
std::string languageName(int position);
// The position of the first of the 18 codes that |preferred| begins with; -1 for none.
int languagePositionFor(const std::string& preferred);
}  // namespace studio

class DQStudioTuneDelegate {
 public:
  virtual ~DQStudioTuneDelegate() = default;
  virtual void beginFlashing() = 0;
  virtual void beginTuning() = 0;
};
using DQStudioCountryDelegate = DQStudioTuneDelegate;
using DQStudioChannelDelegate = DQStudioTuneDelegate;

// A strip: rows along the x axis, entry p at offset p x CELLWIDTH. Its own scroll delegate.
class DQStudioStrip : public ui::ScrollView, public ui::ScrollViewDelegate {
 public:
  DQStudioStrip(ui::Rect frame, bool language, bool pad);
  ~DQStudioStrip() override;

  double cellWidth() const { return cellWidth_; }
  int32_t position() const { return position_; }
  void setPosition(int32_t p) { position_ = p; }
  const std::vector<std::string>& rows() const { return rows_; }
  void setTuneDelegate(DQStudioTuneDelegate* d) { delegate_ = d; }
  // Moves to entry |p| without telling anybody.
  void toPosition(int32_t p);
  // The entry a strip resting at |offset| snaps to (at the end of a drag, or of a deceleration).
  int32_t snapAt(double offset, bool dragEnd) const;

  void scrollViewDidEndDraggingWillDecelerate(ui::ScrollView&, bool decelerate) override;
  void scrollViewDidEndDecelerating(ui::ScrollView&) override;

 private:
  void snap(bool dragEnd);
  void aboutToTune(int32_t p);

  const bool language_;
  const double cellWidth_;
  int32_t position_ = 0;
  std::vector<std::string> rows_;
  DQStudioTuneDelegate* delegate_ = nullptr;
  platform::TimerPtr pending_;
};

class DQStudioCountryTable : public DQStudioStrip {
 public:
  DQStudioCountryTable(ui::Rect frame, bool pad) : DQStudioStrip(frame, true, pad) {}
};

class DQStudioChannelTable : public DQStudioStrip {
 public:
  DQStudioChannelTable(ui::Rect frame, bool pad) : DQStudioStrip(frame, false, pad) {}
};

// The volume knob, 100 x 100: turned by the finger, it sets the playback volume ratio (0 to 1.8)
// and stores it in "AmpRatio" when the finger lifts.
class DQStudioVolume : public ui::Control {
 public:
  static constexpr double kMaxAngle = 3.90953;
  static constexpr double kPerRatio = 2.17196;
  static constexpr float kMaxRatio = 1.8f;  // the ratio at kMaxAngle
  explicit DQStudioVolume(ui::Rect frame);
  double angle() const;
  void touchBegan(ui::Point p);
  void touchMoved(ui::Point p);
  void touchEnded();
  std::vector<std::string> stateWords() const override;

 private:
  std::shared_ptr<ui::ImageView> pointer_;
};
