// The UI kit's try-out page.
#include "settings/widgets/kit_gallery.h"

#include <cstdio>

#include "settings/widgets/button_drag.h"
#include "settings/widgets/custom_responder_text_view.h"
#include "ui/date_picker.h"
#include "ui/gesture.h"
#include "ui/menus.h"
#include "ui/pasteboard.h"
#include "ui/refresh_control.h"

namespace {

// The results page of the list's search: the rows containing the text.
class KitSearchResults : public ui::ViewController, public ui::SearchResultsUpdating {
 public:
  explicit KitSearchResults(const std::vector<std::string>& rows) : rows_(rows) { setTitle("Results"); }
  void loadView() override {
    auto v = std::make_shared<ui::View>(ui::Rect(0, 0, 375, 400));
    v->setBackgroundColor(ui::Color::white());
    found_ = std::make_shared<ui::Label>(ui::Rect(10, 10, 355, 30));
    found_->setAccessibilityIdentifier("kitFound");
    v->addSubview(found_);
    setView(v);
  }
  void updateSearchResultsForSearchController(ui::SearchController& s) override {
    // The label found_ is created in loadView, and an update can come before the page has been
    // shown.
    loadViewIfNeeded();
    std::string found;
    const std::string& text = s.searchBar().text();
    // A case-sensitive search for a part of the name: "An" finds "Ana, Anton", while "an" finds
    // "Dana, Hana". An empty text matches nothing, since find would otherwise accept every row.
    for (const auto& r : rows_)
      if (!text.empty() && r.find(text) != std::string::npos) found += (found.empty() ? "" : ", ") + r;
    found_->setText(found.empty() ? "no match" : found);
  }

 private:
  // Refers to the gallery's own list, so rows deleted there drop out of later searches. The list
  // must outlive this page.
  const std::vector<std::string>& rows_;
  std::shared_ptr<ui::Label> found_;
};

// A square that shows the edit menu on a long press and copies its text.
class CopyableLabel : public ui::Label, public ui::EditActionResponder {
 public:
  using ui::Label::Label;
  // The only action offered is copy, and only with text to copy.
  bool canPerformActionWithSender(const std::string& a) override { return a == "copy:" && !text().empty(); }
  void performEditAction(const std::string&) override;
};

}  // namespace

// The action name can be ignored because canPerformActionWithSender accepts nothing but copy.
void CopyableLabel::performEditAction(const std::string&) { ui::Pasteboard::generalPasteboard().setString(text()); }

KitGallery::KitGallery() {
  setTitle("Kit");
  for (const char* name : {"Ana", "Bo", "Anton", "Chen", "Dana", "Emil", "Fay", "Gus", "Hana", "Ivo", "Jun", "Kai"})
    rows_.push_back(name);
}

// The table and the carousel were given this page as a bare pointer and are shared objects that
// may live longer, so the pointers are cleared. Both are null if loadView never ran.
KitGallery::~KitGallery() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
  if (carousel_) {
    carousel_->setDataSource(nullptr);
    carousel_->setDelegate(nullptr);
  }
}

void KitGallery::loadView() {
  const double W = 375;
  auto root = std::make_shared<ui::View>(ui::Rect(0, 0, W, 600));
  root->setBackgroundColor(ui::Color::white());

  table_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, W, 200));
  table_->setAccessibilityIdentifier("kitList");
  table_->setDataSource(this);
  table_->setDelegate(this);
  // The results page keeps a reference to rows_, not a copy.
  auto results = std::make_shared<KitSearchResults>(rows_);
  search_ = std::make_shared<ui::SearchController>(results);
  search_->setSearchResultsUpdater(results.get());
  search_->searchBar().setAccessibilityIdentifier("kitSearch");
  search_->searchBar().setPlaceholder("Search");
  search_->setPresentationContext(this);
  table_->setTableHeaderView(search_->searchBarView());
  auto refresh = std::make_shared<ui::RefreshControl>(60);
  refresh->setTexts("Pull to refresh", "Release to refresh", "Loading");
  // The action holds the control as a bare pointer, since a shared one stored in the control's own
  // action would keep it alive for good. There is nothing to load, so refreshing ends at once.
  refresh->setRefreshingAction(alive_.wrap([this, r = refresh.get()] {
    setStatus("refreshed");
    r->endRefreshing();
  }));
  table_->addSubview(refresh);
  root->addSubview(table_);

  auto rich = std::make_shared<ui::RichLabel>(ui::Rect(10, 205, W - 20, 40));
  rich->setAccessibilityIdentifier("kitRich");
  rich->setFontSize(15);
  rich->setMarkup("Hi <img src='sm01.png' width='18' height='18'> see http://127.0.0.1:8080/web/index.html &amp; more");
  // The link is laid over text that is already there, so the markup must be set first; sizeToFit
  // comes after both.
  rich->addLinkOverFirstOccurrence("http://127.0.0.1:8080/web/index.html", "http://127.0.0.1:8080/web/index.html");
  rich->setDelegate(this);
  rich->sizeToFit();
  root->addSubview(rich);

  auto time = std::make_shared<ui::DatePicker>(ui::Rect(10, 250, 150, 40));
  time->setDatePickerMode(ui::DatePickerMode::Time);
  time->setAccessibilityIdentifier("kitTime");
  // Callbacks that use this page go through alive_, so they do not run once the page is gone.
  time->addTarget(ui::ControlEvent::ValueChanged,
                  alive_.wrap([this](ui::Control& c) { setStatus("time " + c.visibleText()); }));
  root->addSubview(time);

  carousel_ = std::make_shared<ui::Carousel>(ui::Rect(0, 295, W, 110));
  carousel_->setAccessibilityIdentifier("kitCarousel");
  carousel_->setDataSource(this);
  carousel_->setDelegate(this);
  root->addSubview(carousel_);
  // The data source must be set before the reload. The status label does not exist yet at this
  // point, which is why carouselCurrentItemIndexDidChange tests for it.
  carousel_->reloadData();

  auto menu = std::make_shared<ui::Button>(ui::Rect(10, 410, 100, 44));
  menu->setTitle("Menu");
  menu->setAccessibilityIdentifier("kitMenu");
  // The button is captured as a bare pointer to avoid a cycle with its own handler. Its frame is
  // read at the tap and is in the coordinates of the root view, the view the menu is shown in.
  menu->addTarget(ui::ControlEvent::TouchUpInside, alive_.wrap([this, m = menu.get()](ui::Control&) {
    ui::PopupMenu::showMenuInViewFromRectMenuItems(
        *view(), m->frame(),
        {{"Start group chat", ui::Image::named("menu_group"), alive_.wrap([this] { setStatus("menu group"); })},
         {"Add friend", ui::Image::named("menu_add"), alive_.wrap([this] { setStatus("menu add"); })}});
  }));
  root->addSubview(menu);

  auto bubble = std::make_shared<ui::Button>(ui::Rect(130, 410, 60, 44));
  bubble->setTitle("Drag me");
  bubble->setAccessibilityIdentifier("kitBubble");
  bubble->addTarget(ui::ControlEvent::TouchUpInside, alive_.wrap([this](ui::Control&) { setStatus("bubble tapped"); }));
  UIButtonNMCategory::setDragEnable(*bubble, true);
  UIButtonNMCategory::setAdsorbEnable(*bubble, true);
  root->addSubview(bubble);

  auto pinch = std::make_shared<ui::View>(ui::Rect(250, 410, 80, 44));
  pinch->setAccessibilityIdentifier("kitPinch");
  pinch->setBackgroundColor(ui::Color::lightGray());
  pinch->addGestureRecognizer(std::make_shared<ui::PinchGestureRecognizer>(alive_.wrap([this](ui::GestureRecognizer& g) {
    // Only the finished pinch is reported, with its final scale: 1.5 gives "pinch 1.50".
    if (g.state() != ui::GestureState::Ended) return;
    char text[32];
    std::snprintf(text, sizeof text, "pinch %.2f", static_cast<ui::PinchGestureRecognizer&>(g).scale());
    setStatus(text);
  })));
  auto twice = std::make_shared<ui::TapGestureRecognizer>(alive_.wrap([this](ui::GestureRecognizer&) { setStatus("double tap"); }));
  twice->setNumberOfTapsRequired(2);
  pinch->addGestureRecognizer(twice);
  root->addSubview(pinch);

  auto copyable = std::make_shared<CopyableLabel>(ui::Rect(10, 465, W - 20, 40));
  copyable->setText("Hold to copy me");
  copyable->setAccessibilityIdentifier("kitCopy");
  copyable->setUserInteractionEnabled(true);
  copyable->addGestureRecognizer(std::make_shared<ui::LongPressGestureRecognizer>(
      alive_.wrap([c = copyable.get()](ui::GestureRecognizer& g) {
        // A long press passes through several states; acting on the first alone opens the menu
        // once, while the finger is still down.
        if (g.state() != ui::GestureState::Began) return;
        auto& menu = ui::MenuController::sharedMenuController();
        // The action name must be the one CopyableLabel accepts.
        menu.setMenuItems({{"Copy", "copy:"}});
        menu.setTargetRectInView(c->bounds(), *c);
        menu.setMenuVisible(true);
      })));
  root->addSubview(copyable);

  statusLabel_ = std::make_shared<ui::Label>(ui::Rect(10, 515, W - 20, 24));
  statusLabel_->setAccessibilityIdentifier("kitStatus");
  root->addSubview(statusLabel_);
  setView(root);
}

// The text is kept in status_ even when there is no label yet to show it.
void KitGallery::setStatus(std::string s) {
  status_ = std::move(s);
  if (statusLabel_) statusLabel_->setText(status_);
}

int KitGallery::tableViewNumberOfRowsInSection(ui::TableView&, int) { return static_cast<int>(rows_.size()); }

ui::TableViewCellPtr KitGallery::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = t.dequeueReusableCellWithIdentifier("kitRow");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "kitRow");
  // Set on every call, because a reused cell still carries the name of its earlier row.
  cell->textLabel()->setText(rows_[static_cast<size_t>(p.row)]);
  return cell;
}

void KitGallery::tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView& t, ui::TableViewCellEditingStyle,
                                                              ui::IndexPath p) {
  // The name is read before the erase removes it.
  setStatus("deleted " + rows_[static_cast<size_t>(p.row)]);
  // The list must shrink before the table is told, so that its row count agrees with the deletion:
  // deleting row 2, "Anton", takes it from 12 to 11.
  rows_.erase(rows_.begin() + p.row);
  t.deleteRowsAtIndexPaths({p});
}

std::vector<ui::TableViewRowActionPtr> KitGallery::tableViewEditActionsForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  return {ui::TableViewRowAction::rowActionWithStyleTitleHandler(
              ui::TableViewRowActionStyle::Destructive, "Delete",
              alive_.wrap([this](ui::TableViewRowAction&, ui::IndexPath p) {
                // The Delete button uses the same path as a committed edit, so the status, list
                // and table change together in both cases.
                tableViewCommitEditingStyleForRowAtIndexPath(*table_, ui::TableViewCellEditingStyle::Delete, p);
              })),
          ui::TableViewRowAction::rowActionWithStyleTitleHandler(
              ui::TableViewRowActionStyle::Normal, "Mark",
              alive_.wrap([this](ui::TableViewRowAction&, ui::IndexPath p) {
                setStatus("marked " + rows_[static_cast<size_t>(p.row)]);
              }))};
}

void KitGallery::richLabelDidSelectLinkWithURL(ui::RichLabel&, const std::string& url) { setStatus("link " + url); }

ui::ViewPtr KitGallery::carouselViewForItemAtIndexReusingView(ui::Carousel&, int index, ui::ViewPtr reusing) {
  // A missing view or one that is not a label gives null here, and a new label is made.
  auto label = std::dynamic_pointer_cast<ui::Label>(reusing);
  if (!label) label = std::make_shared<ui::Label>(ui::Rect(0, 0, 80, 80));
  // Indexes start at 0 and the texts at 1, so index 0 shows "Person 1"; the status text in
  // carouselCurrentItemIndexDidChange counts the same way.
  label->setText("Person " + std::to_string(index + 1));
  return label;
}

void KitGallery::carouselCurrentItemIndexDidChange(ui::Carousel& c) {
  // Changes reported while loadView is still building the page are dropped, so the status does not
  // start with an item nobody chose.
  if (statusLabel_) setStatus("item " + std::to_string(c.currentItemIndex() + 1));
}
