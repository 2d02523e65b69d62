// FaceToolBar: the chat pages' input bar (attachment button, growing text view, smiley button,
// send button) with the panel under it that shows the smiley and sticker pages (FacialView) or
// the chat tool menu.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "settings/widgets/custom_responder_text_view.h"
#include "ui/bars.h"
#include "ui/controls.h"
#include "ui/scroll_view.h"

class ZunaUser;
class ToolMenuView;

class facialViewDelegate {
 public:
  virtual ~facialViewDelegate() = default;
  // A code of the emoji table, or "delete".
  virtual void selectedFacialView(const std::string& code) = 0;
};

// One page of smiley or sticker buttons. Thread: main thread only.
class FacialView : public ui::View {
 public:
  static constexpr int kDeleteTag = 10000;
  explicit FacialView(ui::Rect frame);
  // Smiley page |page| (phone: 4 rows of 6, tablet: 4 rows of 9, the last slot the delete key).
  void loadFacialView(int page, ui::Size cell);
  void loadFacialViewForPad(int page, ui::Size cell);
  // Sticker page |page| (phone: 3 rows of 5, tablet: 2 rows of 5).
  void loadAnimatedView(int page, ui::Size cell);
  void loadAnimatedViewForPad(int page, ui::Size cell);
  // A tapped button: tag 10000 is "delete", any other the code at that index.
  void selected(int tag);
  // The codes the page's buttons carry (tag order of the buttons), for the tests and dumps.
  std::vector<int> tags() const;

  std::vector<std::string> faces;
  facialViewDelegate* delegate = nullptr;

 private:
  void addCodeButton(ui::Rect frame, const std::string& image, int tag);
  void loadSmileys(int page, ui::Size cell, int columns, double side, ui::Rect deleteKey);
  void loadStickers(int page, ui::Size cell, int rows, bool pad);
};

class FaceToolBarDelegate {
 public:
  virtual ~FaceToolBarDelegate() = default;
  virtual void sendTextAction(const std::string& text) = 0;
  virtual void tableViewScrollUp() {}
};

// The bar lives as long as its chat page. Thread: main thread only.
class FaceToolBar : public ui::Toolbar,
                    public ui::TextViewDelegate,
                    public ui::ScrollViewDelegate,
                    public facialViewDelegate {
 public:
  // |frame| x 0, y host height − 45, host width, 45 high; |superView| the host page's view (not
  // owned: the page keeps it and the bar).
  FaceToolBar(ui::Rect frame, ui::View& superView, std::shared_ptr<ZunaUser> user);
  ~FaceToolBar() override;

  // The current bar (each chat page registers its own).
  static void setInstance(const std::shared_ptr<FaceToolBar>& bar);
  static std::shared_ptr<FaceToolBar> getInstance();

  void sendAction();
  bool textViewShouldChangeTextInRangeReplacementText(ui::TextView&, ui::TextRange, const std::string&) override;
  void textViewDidChange(ui::TextView&) override { textViewDidChangeSelection(); }
  void selectedFacialView(const std::string& code) override;
  void toolBtnClick();
  void faceBtnClick();
  void showContainerView();
  void hideToolBar(bool animated);
  void dismissToolBar(bool);
  void reloadToolBar(bool);
  void textViewDidChangeSelection();
  void growTextView();
  void scrollViewDidScroll(ui::ScrollView&) override;
  void changePage(int page);
  void tapDotAction(int dot);
  void onPageControllChange();
  void tableViewScrollup();
  // Builds the smiley and sticker pages (queued on the main loop at set-up; runs at most once).
  void buildPages();

  ui::View& toolBar() { return *toolBar_; }
  CustomResponderTextView& textView() { return *textView_; }
  ui::Button& faceButton() { return *faceButton_; }
  ui::Button& toolButton() { return *toolButton_; }
  ui::Button& sendButton() { return *sendButton_; }
  ui::View& containerView() { return *containerView_; }
  ui::ScrollView& scrollView() { return *scrollView_; }
  ui::PageControl& pageControl() { return *pageControl_; }
  std::shared_ptr<ToolMenuView> toolMenuView() const { return toolMenuView_; }
  std::vector<std::shared_ptr<FacialView>> pages() const { return pages_; }
  // The host's message table, resized with the bar (not owned).
  ui::View* tableView = nullptr;
  FaceToolBarDelegate* delegate = nullptr;
  std::shared_ptr<ZunaUser> myuser;
  bool isUsingPad = false;
  double keyboardHeight = 216;
  double barHeight() const { return isUsingPad ? 60 : 45; }
  // The remembered line count of the text view (process-wide).
  static int lineCount();

 private:
  void setupBar();
  void setupContainerView();
  void inputKeyboardWillShow(const nlohmann::json& info);
  void inputKeyboardWillHide();
  void setButtonImages(const std::string& tool, const std::string& face);
  std::string image(const std::string& name) const { return isUsingPad ? name + "@2x" : name; }
  void saveFacePage();
  void hidePanels();
  void setBarY(double y);
  void setTableHeight(double h);
  double pageWidth() const;
  void makeToolMenu();

  ui::View* theSuperView_;
  // A plain view: the kit's toolbar lays out only its items.
  std::shared_ptr<ui::View> toolBar_;
  std::shared_ptr<CustomResponderTextView> textView_;
  std::shared_ptr<ui::Button> faceButton_, toolButton_, sendButton_;
  std::shared_ptr<ui::View> containerView_;
  std::shared_ptr<ui::ScrollView> scrollView_;
  std::shared_ptr<ui::PageControl> pageControl_;
  std::shared_ptr<ToolMenuView> toolMenuView_;
  std::vector<std::shared_ptr<FacialView>> pages_;
  std::vector<platform::ScopedObserver> keyboard_;
  platform::TimerPtr sendPause_;
  bool pagesBuilt_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
