// What a chat bubble does when tapped (opens what its message holds), long-pressed (the edit
// menu: Delete, Copy, Resend, Download) and when its sender's photo is tapped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/dqmsg.h"
#include "ui/gesture.h"
#include "ui/menus.h"
#include "ui/photo_browser.h"
#include "ui/table_view.h"

class UIBubbleTableViewCell;

class SingleTapGestureRecognizer : public ui::TapGestureRecognizer {
 public:
  using ui::TapGestureRecognizer::TapGestureRecognizer;
  DQMsg msg;
};

class LongPressRecognizer : public ui::LongPressGestureRecognizer {
 public:
  using ui::LongPressGestureRecognizer::LongPressGestureRecognizer;
  DQMsg msg;
  ui::IndexPath indexPath;
};

// The photo browser over the conversation's downloaded pictures; it holds its own list.
class ConversationPhotoBrowser : public ui::PhotoBrowser, public ui::PhotoBrowserDataSource {
 public:
  explicit ConversationPhotoBrowser(std::vector<ui::BrowserPhoto> photos);
  size_t numberOfPhotosInPhotoBrowser(ui::PhotoBrowser&) override { return photos_.size(); }
  std::optional<ui::BrowserPhoto> photoBrowserPhotoAtIndex(ui::PhotoBrowser&, size_t index) override;

 private:
  std::vector<ui::BrowserPhoto> photos_;
};

// Thread: main thread only.
namespace bubbletaps {

// The menu of a message, in order (titles are the localisation keys; actions the selectors).
std::vector<ui::MenuItem> menuItemsFor(const DQMsg& m);
bool canPerformAction(const DQMsg& m, const std::string& action);

// Gives the cell its tap and long-press recognizers (each layout) and its photo's tap.
void attach(UIBubbleTableViewCell& cell);
// A tap at |at| (cell coordinates); false when it lay beside the bubble.
bool singleTap(UIBubbleTableViewCell& cell, ui::Point at);
void longPress(UIBubbleTableViewCell& cell, const LongPressRecognizer& press);
void perform(UIBubbleTableViewCell& cell, const std::string& action);
void didClickAvatarImage(const DQMsg& m);

// What a text bubble's tap opens: the first link (with "http://" when it has no scheme), else
// "tel://" and the number when the text holds exactly one; nullopt for nothing.
std::optional<std::string> urlForText(const std::string& text);
// The coordinates of a location message ("here I am (lat, lon)" with or without the blank);
// nullopt when they cannot be read or lie outside the earth's ranges.
std::optional<std::pair<double, double>> locationOf(const std::string& text);
// The downloaded pictures of a conversation, oldest first.
std::vector<ui::BrowserPhoto> loadATTachMessageFromDB(int32_t idx);
// Where the browser starts for the picture |path|: its place in the list, else the last one
// (never past the end). A tapped picture not in the list but readable is added to it first.
size_t browserStartIndex(const std::vector<ui::BrowserPhoto>& photos, const std::string& path);

}  // namespace bubbletaps
