// KitGallery: a try-out page of the UI kit's pieces, opened from the widget gallery.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "ui/carousel.h"
#include "ui/rich_label.h"
#include "ui/search_controller.h"
#include "ui/table_view.h"

// A list with row actions, pull-to-refresh and a search with its results page; a rich label with
// a picture and a link; a time picker; a carousel; a button that follows the finger and sticks to
// an edge; a pop-up menu; a pinchable square; a long press that shows the edit menu (Copy). The
// label "#kitStatus" tells the last thing that happened. Thread: main thread only.
class KitGallery : public ui::ViewController, private ui::TableViewDataSource, private ui::TableViewDelegate,
                   private ui::RichLabelDelegate, private ui::CarouselDataSource, private ui::CarouselDelegate {
 public:
  KitGallery();
  ~KitGallery() override;
  void loadView() override;
  const std::string& status() const { return status_; }

 private:
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  bool tableViewCommitsEditingStyles(ui::TableView&) override { return true; }
  void tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView&, ui::TableViewCellEditingStyle, ui::IndexPath) override;
  std::vector<ui::TableViewRowActionPtr> tableViewEditActionsForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void richLabelDidSelectLinkWithURL(ui::RichLabel&, const std::string& url) override;
  int numberOfItemsInCarousel(ui::Carousel&) override { return 5; }
  ui::ViewPtr carouselViewForItemAtIndexReusingView(ui::Carousel&, int index, ui::ViewPtr reusing) override;
  void carouselCurrentItemIndexDidChange(ui::Carousel& c) override;
  void setStatus(std::string s);

  std::vector<std::string> rows_;
  std::shared_ptr<ui::TableView> table_;
  std::shared_ptr<ui::SearchController> search_;
  std::shared_ptr<ui::Label> statusLabel_;
  std::shared_ptr<ui::Carousel> carousel_;
  std::string status_;
  platform::Liveness alive_;
};
