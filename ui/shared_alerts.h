// The application's shared popups and progress views: XDAlertView (alert controllers with one
// button), GRAlertView (the shared gradient popup), ProgressOverlay (the dimmed progress
// indicator) and DQWheelWaitView (the "Initializing" wait panel), plus the English texts of the
// localized keys they show.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/run_loop.h"
#include "ui/alert_controller.h"
#include "ui/controls.h"
#include "ui/view.h"

class ZunaUser;
struct DQMsg;

namespace ui {

// The English text of a localized key of the application's resources; the key itself when the
// table has none.
std::string localizedText(const std::string& key);
// The localized format of |key| with its "%@" filled with |value| (appended after a blank when
// the text has none).
std::string localizedFormat(const std::string& key, const std::string& value);

}  // namespace ui

// Builders of alert controllers; the caller presents the result. Every button is drawn in the
// default style and closes the alert; a button's block runs after that, and an absent block
// makes a button that only closes it. |type| 1 is the alert style, anything else an action sheet.
class XDAlertView {
 public:
  // One button that only closes it.
  static std::shared_ptr<ui::AlertController> showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
      const std::string& title, const std::string& message, int type, const std::string& actionTitle);
  // One button that runs |action|.
  static std::shared_ptr<ui::AlertController> showOneActionOneButtonAlertViewWithTitleWithMessageWithTypeWithActionTitleWithOneAction(
      const std::string& title, const std::string& message, int type, const std::string& actionTitle,
      std::function<void()> action);
  // Two buttons, each with its block.
  static std::shared_ptr<ui::AlertController>
  showActionAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherAction(
      const std::string& title, const std::string& message, int type, const std::string& oneTitle,
      std::function<void()> oneAction, const std::string& anotherTitle, std::function<void()> anotherAction);
  // The two buttons, then a third with |cancelName| that only closes it (default style too).
  static std::shared_ptr<ui::AlertController>
  showActionCancelAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherActionWithCancelName(
      const std::string& title, const std::string& message, int type, const std::string& oneTitle,
      std::function<void()> oneAction, const std::string& anotherTitle, std::function<void()> anotherAction,
      const std::string& cancelName);
};

// An animated indeterminate progress indicator over a view. Main thread only.
class ProgressOverlay : public ui::View {
 public:
  // Shows one over |view| (none: the key window), with a background of solid black at opacity
  // 0.6 over the whole view when |dim|, and the two texts. Returns it (it removes itself from the
  // view when hidden).
  static std::shared_ptr<ProgressOverlay> showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(
      ui::View* view, bool dim, const std::string& label, const std::string& details);
  // Hides the indicator shown over |view| (none: the key window); nothing when there is none.
  static void hideHUDView(ui::View* view);
  // Hides the indicator shown over |view| now (none: the key window) after |delay| seconds on
  // the main run loop; nothing when there is none.
  static void hideHUDViewWithDelay(ui::View* view, int delay);
  // The indicator shown over |view|, or none.
  static std::shared_ptr<ProgressOverlay> overlayOn(ui::View* view);

  explicit ProgressOverlay(ui::Rect frame) : ui::View(frame) {}
  const std::string& labelText() const { return label_; }
  const std::string& detailsText() const { return details_; }
  bool dimmed() const { return dimmed_; }
  std::vector<std::string> stateWords() const override;

 private:
  std::string label_, details_;
  bool dimmed_ = false;
};

// A full-size transparent cover with a 200 x 120 rounded dark box in its middle (10 points below
// the centre) holding a large white spinner and a message. Built hidden; show() lays it over its
// container, hide() takes it away; the same object can be shown again.
// Thread: main thread only. Lifetime: it keeps its container from creation to destruction.
class DQWheelWaitView : public ui::View {
 public:
  DQWheelWaitView(ui::View* view, const std::string& message);
  void show();
  void hide();
  bool showing() const { return superview() != nullptr && !hidden(); }
  const std::string& message() const { return message_; }
  ui::View* container() const { return container_.get(); }
  // The dark box, the spinner and the message label.
  ui::View& box() { return *box_; }
  ui::ActivityIndicator& spinner() { return *spinner_; }
  ui::Label& messageLabel() { return *label_; }
  // How far the cover is turned, in radians (tablets in landscape, see coverTurn).
  double turn() const { return turn_; }
  // The turn of the cover for a device held in |orientation|: none on phones and in portrait; on
  // a tablet in landscape-right a half turn on newer systems (a quarter turn on older ones), in
  // landscape-left none on newer systems (three quarter turns on older ones).
  static double coverTurn(bool tablet, platform::DeviceOrientation orientation, bool newerSystem);
  std::vector<std::string> stateWords() const override;

 private:
  std::shared_ptr<ui::View> container_;
  std::string message_;
  std::shared_ptr<ui::View> box_;
  std::shared_ptr<ui::ActivityIndicator> spinner_;
  std::shared_ptr<ui::Label> label_;
  double turn_ = 0;
};

// The application's gradient popup: one shared instance serves as the popup. Its look (theme
// colours, fonts, the panel's path, gradient, gloss and outline) is kept as data; nothing is
// drawn. Main thread only.
class GRAlertView : public ui::View {
 public:
  // Told the index of the tapped button (0: the cancel button, then the others in order), or
  // kDismissed when a newer alert took its place.
  using Delegate = std::function<void(GRAlertView& alert, int buttonIndex)>;
  static constexpr int kDismissed = -1;

  // The shared popup, created (and marked showing) when none exists.
  static std::shared_ptr<GRAlertView> SharedAlertView();
  // Dismisses a showing shared popup, telling its delegate kDismissed (never a button), and
  // forgets it.
  static void CheckLastAlertView();
  // Clears the showing mark and forgets the shared popup.
  static void ReleaseAlert();
  // The shared popup while one exists (tests).
  static std::shared_ptr<GRAlertView> current();

  // What replaces a label whose text holds pictures ("(iMG)", "(Vm)", "(g.f", or codes of the
  // emoji table): the view to put behind the others, or none to keep the label. Installed by the
  // messaging layer, which knows the codes and their pictures.
  using LabelSubstitution = std::function<ui::ViewPtr(GRAlertView& alert, ui::Label& label)>;
  static void setLabelSubstitution(LabelSubstitution s);

  GRAlertView();
  ~GRAlertView() override;
  void initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      std::string title, std::string message, Delegate delegate, std::string cancelTitle,
      std::vector<std::string> otherTitles);
  void setStyle(int style) { style_ = style; setNeedsLayout(); }
  int style() const { return style_; }
  void setInfo(std::string info) { info_ = std::move(info); }
  const std::string& info() const { return info_; }
  void setIdx(int32_t idx) { idx_ = idx; }
  int32_t idx() const { return idx_; }
  // The user and the message a caller attaches for its delegate.
  void setUser(std::shared_ptr<ZunaUser> user) { user_ = std::move(user); }
  const std::shared_ptr<ZunaUser>& user() const { return user_; }
  void setMsg(std::shared_ptr<const DQMsg> msg) { msg_ = std::move(msg); }
  const std::shared_ptr<const DQMsg>& msg() const { return msg_; }
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  bool IsShowing = false;

  // Looks.
  void setTopColorMiddleColorBottomColorLineColor(ui::Color top, ui::Color middle, ui::Color bottom, ui::Color line);
  void setFontNameFontColorFontShadowColor(std::string name, ui::Color color, ui::Color shadow);
  void setImage(std::string imageName) { imageName_ = std::move(imageName); setNeedsLayout(); }
  void setAnimation(int animation) { animation_ = animation; setNeedsLayout(); }
  int animation() const { return animation_; }
  const std::string& imageName() const { return imageName_; }
  std::optional<ui::Color> topColor, middleColor, bottomColor, lineColor;
  std::optional<std::string> fontName;
  std::optional<ui::Color> fontColor, fontShadowColor;
  int moveFactor = 0;
  // The theme colours of |style| 1–4 (top, middle and bottom, line); none for others.
  struct Theme {
    ui::Color top, middle, line;
  };
  static std::optional<Theme> themeOfStyle(int style);

  // What drawRect strokes and fills, when the popup has its own look (a style or colours).
  struct Drawing {
    ui::Rect panel;             // the rounded panel (corner radius 10)
    double cornerRadius = 10;
    ui::Color fill;             // under a black shadow (0, 1), blur 6
    ui::Point gradientFrom, gradientTo;
    std::vector<std::pair<double, ui::Color>> stops;
    double glossCircleRadius = 1100;
    ui::Point glossCircleCentre;
    double strokeWidth = 2;
    ui::Color stroke;
    bool stripes = false;       // animation 1: stripes 20 wide, 60 apart, moved by moveFactor
    bool dashedOutline = false; // animation 2: a dashed shape layer in lineColor
  };
  std::optional<Drawing> drawRect() const;
  // The picture over the top left corner (−5, −25, 64 × 64), or none.
  ui::ImageView* cornerImage() const { return cornerImage_.get(); }
  bool stripesRunning() const { return stripeTimer_ != nullptr; }

  void layoutSubviews() override;
  // Adds it to the key window (nothing without one).
  void show();
  // The button |index| was pressed: the popup closes and the delegate is told.
  void pressButton(int index);
  bool showing() const { return superview() != nullptr; }
  std::vector<std::string> stateWords() const override;

 private:
  std::string title_, message_, info_;
  std::vector<std::string> buttons_;
  Delegate delegate_;
  int style_ = 0;
  int32_t idx_ = 0;
  std::shared_ptr<ZunaUser> user_;
  std::shared_ptr<const DQMsg> msg_;
  std::string imageName_;
  int animation_ = 0;
  std::shared_ptr<ui::ImageView> cornerImage_;
  platform::TimerPtr stripeTimer_;
};

// A red no-entry sign that no screen shows. Main thread only.
class ForbiddenView : public ui::View {
 public:
  explicit ForbiddenView(ui::Rect frame);
  // The sign's square in |frame|: side = the width when higher than wide, else the height − 15;
  // centred across, 7 from the top.
  static ui::Rect getDiameterAndPosition(ui::Rect frame);
  struct Drawing {
    ui::Rect circle;
    ui::Point lineFrom, lineTo;
    double lineWidth = 5;
    ui::Color color;
  };
  // What drawRect strokes (it logs the square).
  Drawing drawRect() const;
  std::vector<std::string> stateWords() const override;
};
