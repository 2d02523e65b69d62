// NSBubbleData: the view model of one chat bubble (its content view, insets, date, direction
// and sender photo), the conversion of emoji codes into inline pictures, the detectors of links,
// telephone numbers and e-mail addresses, and DQHeadline, the one-label form of the conversion.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/dqmsg.h"
#include "ui/rich_label.h"
#include "ui/table_view.h"
#include "ui/view.h"

// |s| as text inside markup: &, <, >, " and ' become entities.
std::string escapeMarkup(std::string_view s);

// Sizes of bubbles by device, in points.
struct BubbleSizes {
  double plainFont, richFont, textWidth, richWidth, pictureHeight, videoSide, pictureWidth, mixGap;
  static const BubbleSizes& forDevice(bool pad);
};

// Which table turns codes into picture tags.
enum class BubbleCodeTable {
  Bubble,    // the bubble data's: "(fl)" is sm73 at 50 × 50 on a phone
  Cell,      // the bubble cell's: "(fl)" is sm68 at the smileys' size
  Headline,  // DQHeadline's: the first occurrence of each code only, smileys 18 × 18 on both
};

// Thread: main thread for the views; the static text helpers on any thread.
class NSBubbleData : public ui::RichLabelDelegate, public std::enable_shared_from_this<NSBubbleData> {
 public:
  enum { BubbleTypeMine = 0, BubbleTypeSomeoneElse = 1 };
  using Date = std::chrono::system_clock::time_point;

  // The factories (selectors spelt with three s, as the chat pages call them). |pad| is the
  // device's idiom at creation.
  static std::shared_ptr<NSBubbleData> dataWithTextDateTypeMesssage(const std::optional<std::string>& text, Date date,
                                                                    int type, const DQMsg& msg, bool pad);
  static std::shared_ptr<NSBubbleData> dataWithImageDateTypeMesssage(const ui::Image& image, Date date, int type,
                                                                     const DQMsg& msg, bool pad);
  static std::shared_ptr<NSBubbleData> dataWithMixDateTypeMesssage(const ui::Image& image, Date date, int type,
                                                                   const DQMsg& msg, bool pad);
  static std::shared_ptr<NSBubbleData> dataWithViewDateTypeInsets(ui::ViewPtr view, Date date, int type,
                                                                  ui::EdgeInsets insets, bool pad);
  // The factory a chat page picks by the message's kind (with the picture it found for it:
  // the file, a thumbnail, or a placeholder), as the page does.
  static std::shared_ptr<NSBubbleData> dataForMessage(const DQMsg& msg, bool pad);

  NSBubbleData() = default;

  // The insets of text and mixed bubbles, and of picture bubbles.
  static ui::EdgeInsets textInsets(int type, bool pad);
  static ui::EdgeInsets imageInsets(int type);

  // ---- the text helpers
  // Any code of the emoji table, or any e-mail address, link or telephone number.
  static bool stringHasRichText(const std::string& text);
  // Any of the 175 codes.
  static bool searchSmileys(const std::string& text);
  // The detectors: matched substrings in text order (ICU regular expressions under a time limit;
  // a text that runs out of time yields what was found before).
  static std::vector<std::string> addHttpArr(const std::string& text);
  static std::vector<std::string> addPhoneNumArr(const std::string& text);
  static std::vector<std::string> addEmailArr(const std::string& text);
  // The bubble cell's own link detector.
  static std::vector<std::string> urlValidation(const std::string& text);
  // The code conversion: |text| escaped (& < > " ') and its codes turned into picture tags.
  static std::string searchAndReplaceSmileys(const std::string& text, bool pad,
                                             BubbleCodeTable table = BubbleCodeTable::Bubble);
  // The markup of a sticker's picture: its longer side 80 (0 for the computed side when the
  // picture cannot be read).
  static std::string stickerTag(int n, bool headline);
  // True for the picture names conversions make (sm01–sm75, em001–em100).
  static bool isResourcePicture(const std::string& src);
  // Fills |label| with |text| (Algorithms of the rich label): pictures, then links (e-mail
  // addresses, telephone numbers unless the message is a file, links), font and size.
  void createAttributedLabel(const std::string& text, ui::RichLabel& label,
                             BubbleCodeTable table = BubbleCodeTable::Bubble);
  // What the detectors found in a text.
  struct Found {
    std::vector<std::string> emails, links, phones;
    bool any() const { return !emails.empty() || !links.empty() || !phones.empty(); }
  };
  static Found detect(const std::string& text, BubbleCodeTable table);

  // ---- the bubble
  Date date;
  int type = BubbleTypeMine;
  ui::ViewPtr view;
  ui::EdgeInsets insets;
  ui::Image avatar;
  DQMsg msg;
  ui::IndexPath indexPath;
  bool isUsingPad = false;
  std::shared_ptr<ui::RichLabel> richTextlabel;
  std::shared_ptr<ui::Label> commenTextlabel;
  // The picture a picture or mixed bubble shows (empty for others).
  ui::Image picture;
  // The bubble cell's filled label of the text, kept for its relayouts.
  struct FilledLabel {
    std::string text;
    ui::MarkupText markup;
    std::vector<ui::RichLabel::Link> links;
    ui::Size size;
  };
  std::optional<FilledLabel> cellLabel;

 private:
  void initWithViewDateTypeInsets(ui::ViewPtr v, Date d, int t, ui::EdgeInsets i);
  void initWithText(const std::optional<std::string>& text, Date d, int t, const DQMsg& m);
  void initWithImage(const ui::Image& image, Date d, int t, const DQMsg& m);
  void initWithMix(const ui::Image& image, Date d, int t, const DQMsg& m);
  void fillLabel(const std::string& text, ui::RichLabel& label, BubbleCodeTable table, const Found& found);
};

// A rich label filled with one text of codes (the shared alert's message). |isUsingPad| from
// the device at creation. Thread: main thread only.
class DQHeadline : public ui::RichLabel {
 public:
  explicit DQHeadline(ui::Rect frame = {}, bool pad = false) : ui::RichLabel(frame), isUsingPad(pad) {}
  // Mode 0 keeps the frame; mode 2 fits the text within 200 points and centres it in 280.
  void refreshAttributedLabelAutoAdjustWithFont(const std::string& text, int mode, std::optional<ui::Font> font);
  bool isUsingPad;
  // The text shadow mode 2 gives (dark grey, offset (0, 1)); none before.
  std::optional<ui::Color> shadowColor;
  ui::Size shadowOffset;
};
