// A label of rich text: inline pictures and links over ranges of its text, sized to fit.
#pragma once

#include <string>
#include <vector>

#include "ui/markup_reader.h"
#include "ui/view.h"

namespace ui {

class RichLabel;

class RichLabelDelegate {
 public:
  virtual ~RichLabelDelegate() = default;
  virtual void richLabelDidSelectLinkWithURL(RichLabel&, const std::string& /*url*/) {}
};

// Shows a MarkupText in the system font of its size. Links cover byte ranges of the plain text
// (a picture is one U+FFFC, three bytes); the dump shows a picture as "[image <src>]" and each
// link's text followed by its number "[n]", from 1. The delegate is not owned.
// Thread: main thread only.
class RichLabel : public View {
 public:
  struct Link {
    std::string url;
    size_t location = 0, length = 0;
    bool operator==(const Link&) const = default;
  };
  RichLabel();
  explicit RichLabel(Rect frame);

  const MarkupText& markupText() const { return text_; }
  // Replaces the text; the links go with the old text.
  void setMarkupText(MarkupText t);
  // Reads |markup| with the markup reader.
  void setMarkup(std::string_view markup, bool sticker = false);
  const std::string& plainText() const { return text_.text; }
  double fontSize() const { return fontSize_; }
  void setFontSize(double s) { fontSize_ = s; }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n) { lines_ = n; }
  RichLabelDelegate* delegate() const { return delegate_; }
  void setDelegate(RichLabelDelegate* d) { delegate_ = d; }

  // False when the range is empty, leaves the text or cuts a character.
  bool addLinkToURLWithRange(std::string url, size_t location, size_t length);
  // A link over the first occurrence of |found| in the plain text; false when it is not there.
  bool addLinkOverFirstOccurrence(const std::string& found, std::string url);
  const std::vector<Link>& links() const { return links_; }
  // A person taps link |n| (from 1): the delegate gets its URL.
  bool tapLink(size_t n);

  // The size the text takes within |limit| (0: no limit on that side).
  Size sizeThatFits(Size limit) const;
  void sizeToFit();

  std::string visibleText() const override;
  std::vector<std::string> stateWords() const override;

 private:
  MarkupText text_;
  double fontSize_ = 17;
  Color textColor_ = Color::black();
  int lines_ = 0;
  std::vector<Link> links_;
  RichLabelDelegate* delegate_ = nullptr;
};

}  // namespace ui
