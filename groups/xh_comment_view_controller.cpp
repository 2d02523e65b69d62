// The comments page of a timeline post.
#include "groups/xh_comment_view_controller.h"

#include "groups/timeline_requests.h"
#include "groups/xh_store_manager.h"
#include "platform/device.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"

namespace {

// Shows the comments on one post and lets the user add a comment or delete an own one. Raw strings
// in commentArray are split and decoded into records in commentsOnPost, oldest at the front as new
// ones are appended, and the table shows that list in reverse. Cells and pending requests share
// the list through its pointer, so a reply can still change it after the page has closed. After a
// successful removal or a sent comment, kRequest tells the timeline to read again.
constexpr const char* kCommentsTag = "XHCommentViewController";
constexpr const char* kRefresh = "TIMELINE_refreshCommentTableView";

// Cuts at each "<F>" and skips its three characters. "12<F><F>x" gives "12", "" and "x"; empty
// fields are kept because callers go by position. Text without a separator comes back as one
// field.
std::vector<std::string> fieldsOf(const std::string& raw) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = raw.find("<F>", start)) != std::string::npos; start = at + 3) out.push_back(raw.substr(start, at - start));
  out.push_back(raw.substr(start));
  return out;
}

}  // namespace

// A tablet loses 320 points: a screen width of 1024 gives 704. Cells and row heights use this same
// width, so text is measured as wide as it is drawn.
double XHCommentViewController::pageWidth() {
  const double w = Preference::screenWidth();
  return platform::Device::isTablet() ? w - 320 : w;
}

std::optional<std::string> XHCommentViewController::Decode(const std::string& text) { return XHStoreManager::Decode(text); }

XHCommentTableViewCell::XHCommentTableViewCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, "commentCell") {
  commentLabel = std::make_shared<ui::Label>();
  commentLabel->setFont(ui::Font::systemFont(17));
  commentLabel->setNumberOfLines(0);
  contentView().addSubview(commentLabel);
}

// The button is made once per cell, but its visibility is set on each call because the cell is
// reused for other comments. Set idx and commentID before calling.
void XHCommentTableViewCell::addDeleteBtn() {
  if (!deleteBtn) {
    const double w = XHCommentViewController::pageWidth();
    deleteBtn = std::make_shared<ui::Button>(ui::Rect(w - 40, 5, 35, 35));
    deleteBtn->setImage(ui::Image::named("deleteB.jpg"));
    auto alive = alive_;
    deleteBtn->addTarget(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control&) {
      if (*alive) deleteButtonAction();
    });
    contentView().addSubview(deleteBtn);
  }
  // Only the writer of a comment may delete it, and only one whose id is known.
  const bool own = idx == static_cast<int32_t>(Preference::readInt("myIDX")) && commentID.has_value();
  deleteBtn->setHidden(!own);
  deleteBtn->setAccessibilityIdentifier(own ? "deleteComment-" + *commentID : "");
}

void XHCommentTableViewCell::deleteButtonAction() {
  if (!commentID) return;
  auto url = timeline::timelineUrl("timelineremovefollow.php");
  if (!url) {
    ZLOGE(kCommentsTag) << "no timeline host";
    return;
  }
  // The id and the list pointer are copied before the request, since the cell may show another
  // comment, or be gone, when the reply arrives.
  const int32_t id = XHStoreManager::leadingInt(*commentID);
  auto list = commentArr;
  timeline::post(
      *url, {{"id", std::to_string(Preference::readInt("myIDX"))}, {"postid", std::to_string(id)}},
      [list, id](const std::string& reply) {
        ZLOGI(kCommentsTag) << "comment removed: " << reply.substr(0, 64);
        if (list) {
          for (auto it = list->begin(); it != list->end(); ++it) {
            if (it->commentID && XHStoreManager::leadingInt(*it->commentID) == id) {
              // erase() invalidates the iterator, so the loop has to stop here; at most one record
              // is removed.
              list->erase(it);
              break;
            }
          }
        }
        auto& center = platform::NotificationCenter::defaultCenter();
        // Posted after the erase, because the reload takes its row count from the list. The cell
        // reaches the page through this notification and needs no pointer to it.
        center.post(kRefresh);
        center.post(timeline::kRequest);
      },
      [](const HttpError& e) { ZLOGE(kCommentsTag) << "comment removal failed: " << e.message; });
}

XHCommentViewController::~XHCommentViewController() { *alive_ = false; }

void XHCommentViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  const double w = pageWidth();
  view()->setBackgroundColor(ui::Color::rgb255(239, 239, 244));
  textField = std::make_shared<ui::TextField>(ui::Rect(10, 5, w - 80, 40));
  textField->setAccessibilityIdentifier("commentText");
  textField->setDelegate(this);
  view()->addSubview(textField);
  sendButton = std::make_shared<ui::Button>(ui::Rect(textField->frame().width() + 10, 5, 60, 40), ui::ButtonType::System);
  sendButton->setTitle("Send");
  sendButton->setAccessibilityIdentifier("commentSend");
  auto alive = alive_;
  sendButton->addTarget(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control&) {
    if (*alive) sendButtonAction();
  });
  view()->addSubview(sendButton);
  tableView = std::make_shared<ui::TableView>(ui::Rect(0, 50, w, Preference::screenHeight() - 114), ui::TableViewStyle::Plain);
  tableView->setAccessibilityIdentifier("comments");
  tableView->setDataSource(this);
  tableView->setDelegate(this);
  view()->addSubview(tableView);
  textField->becomeFirstResponder();
  auto& center = platform::NotificationCenter::defaultCenter();
  refreshObserver_ = platform::ScopedObserver(center, center.addObserver(kRefresh, [this, alive](const platform::Notification&) {
    if (*alive) refreshCommentTableView();
  }));
  requestComment();
}

// Appends without clearing the list, so it is meant to run once per page, as viewDidLoad() does.
void XHCommentViewController::requestComment() {
  for (const auto& raw : commentArray) {
    if (raw.empty()) continue;
    auto f = fieldsOf(raw);
    // Pads a short record to six fields so that f[0] to f[5] exist: four fields gain two empty
    // ones. Longer records keep their extra fields, which are not read.
    f.resize(std::max<size_t>(f.size(), 6));
    XHCommentRecord r;
    // Stays empty if the id cannot be decoded; the comment is still listed, but without a delete
    // button.
    r.commentID = Decode(f[0]);
    r.postidx = XHStoreManager::leadingInt(Decode(f[1]).value_or(""));
    r.idx = XHStoreManager::leadingInt(Decode(f[2]).value_or(""));
    r.userName = Decode(f[3]).value_or("");
    r.comment = Decode(f[5]).value_or("");
    commentsOnPost->push_back(std::move(r));
  }
}

void XHCommentViewController::sendButtonAction() {
  const std::string text = textField->text();
  if (text.empty()) return;
  textField->setText("");
  textField->resignFirstResponder();
  const int32_t own = static_cast<int32_t>(Preference::readInt("myIDX"));
  const std::string name = Preference::readStringWithDefault("myNickname", "");
  auto alive = alive_;
  auto list = commentsOnPost;
  const int32_t post = postID;
  // The closure takes copies of the text and the writer's data, as the field is already cleared.
  // The record joins the shared list even if the page has closed; only the reload needs the page
  // alive.
  timeline::sendComment(postID, text, [this, alive, list, post, own, name, text](std::optional<std::string> id) {
    // A reply without a plain id leaves the comment without one.
    XHCommentRecord r;
    r.commentID = std::move(id);
    r.postidx = post;
    r.idx = own;
    r.userName = name;
    r.comment = text;
    list->push_back(std::move(r));
    platform::NotificationCenter::defaultCenter().post(timeline::kRequest);
    if (*alive) tableView->reloadData();
  });
}

void XHCommentViewController::refreshCommentTableView() { tableView->reloadData(); }

int XHCommentViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(commentsOnPost->size());
}

ui::TableViewCellPtr XHCommentViewController::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<XHCommentTableViewCell>(table.dequeueReusableCellWithIdentifier("commentCell"));
  if (!cell) cell = std::make_shared<XHCommentTableViewCell>();
  // Newest first: with three records, row 0 shows index 2 and row 2 shows index 0. The height
  // method must use the same formula.
  const auto& r = (*commentsOnPost)[commentsOnPost->size() - 1 - static_cast<size_t>(p.row)];
  const double w = pageWidth() - 40;
  const std::string text = rowText(r);
  cell->commentLabel->setText(text);
  cell->commentLabel->setFrame(ui::Rect(0, 5, w, ui::TableViewCell::getTextHeightFontSizeLabelWidth(text, 17, w)));
  cell->postID = postID;
  cell->commentID = r.commentID;
  cell->idx = r.idx;
  cell->commentArr = commentsOnPost;
  cell->addDeleteBtn();
  return cell;
}

double XHCommentViewController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.row < 0 || static_cast<size_t>(p.row) >= commentsOnPost->size()) return 44;
  const auto& r = (*commentsOnPost)[commentsOnPost->size() - 1 - static_cast<size_t>(p.row)];
  // Font size 17 and the width must match the label's in the cell method. The extra 20 leaves 5
  // points above the text and 15 below.
  return ui::TableViewCell::getTextHeightFontSizeLabelWidth(rowText(r), 17, pageWidth() - 40) + 20;
}

void XHCommentViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  table.deselectRowAtIndexPath(p, true);
}

bool XHCommentViewController::textFieldShouldReturn(ui::TextField& field) {
  field.resignFirstResponder();
  return true;
}
