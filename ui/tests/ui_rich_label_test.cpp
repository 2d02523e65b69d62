// The markup reader and the rich label: pictures, entities, links, the dump and the size.
#include <gtest/gtest.h>

#include "ui/markup_reader.h"
#include "ui/rich_label.h"

namespace {

// U+FFFC, the object replacement character, in UTF-8. It stands in the text where a picture goes
// and is three bytes long, which matters because offsets and ranges count bytes.
const std::string kMark = "\xEF\xBF\xBC";

}  // namespace

TEST(MarkupReader, ReadsPicturesAndFiveEntitiesOnly) {
  struct Case {
    const char* what;
    std::string markup;
    std::string text;
    std::vector<ui::InlineImage> images;
  };
  // The last number of an image is the byte offset of its mark in the text: 3 after "hi ", and 3
  // for the second of two in a row, as the first mark takes three bytes. A mark already in the
  // markup turns into U+FFFD, so the marks in the text always match the list of images.
  for (const Case& c : std::vector<Case>{
           {"a smiley", "hi <img src='sm01.png' width='18' height='18'>!", "hi " + kMark + "!",
            {{"sm01.png", {18, 18}, 3}}},
           {"double quotes, any case and order, no quotes, self-closing",
            "<IMG height=80 Width=\"106\" SRC=em001.gif />", kMark, {{"em001.gif", {106, 80}, 0}}},
           {"two in a row", "<img src=a width=1 height=2><img src=b width=3 height=4>", kMark + kMark,
            {{"a", {1, 2}, 0}, {"b", {3, 4}, 3}}},
           {"the five entities", "&amp;&lt;&gt;&quot;&apos;", "&<>\"'", {}},
           {"other entities stay", "&nbsp;&#60;&am", "&nbsp;&#60;&am", {}},
           {"other tags stay", "<b>bold</b><image src=x>", "<b>bold</b><image src=x>", {}},
           {"an unfinished tag stays", "a <img src='x width=1", "a <img src='x width=1", {}},
           {"sizes out of range are 0", "<img src=x width=-5 height=1e9>", kMark, {{"x", {0, 0}, 0}}},
           {"not a number is 0", "<img src=x width=wide height=nan>", kMark, {{"x", {0, 0}, 0}}},
           {"entities in the source", "<img src='a&amp;b' width=2 height=2>", kMark, {{"a&b", {2, 2}, 0}}},
           {"a stand-in in the markup is no picture", "x" + kMark + "y", "x\xEF\xBF\xBDy", {}},
       }) {
    auto t = ui::MarkupReader().read(c.markup);
    EXPECT_EQ(t.text, c.text) << c.what;
    EXPECT_EQ(t.images, c.images) << c.what;
    EXPECT_FALSE(t.sticker);
  }
  // The sticker flag comes from the reader's constructor, not from the markup.
  EXPECT_TRUE(ui::MarkupReader(true).read("x").sticker);
}

TEST(RichLabel, LinksAreTappedByNumberAndShownInTheDump) {
  struct Delegate : ui::RichLabelDelegate {
    std::vector<std::string> opened;
    void richLabelDidSelectLinkWithURL(ui::RichLabel&, const std::string& url) override { opened.push_back(url); }
  } delegate;
  auto label = std::make_shared<ui::RichLabel>(ui::Rect(0, 0, 200, 0));
  label->setDelegate(&delegate);
  label->setMarkup("mail ana@x.org <img src='sm01.png' width='18' height='18'> call 13812345678");
  EXPECT_TRUE(label->addLinkOverFirstOccurrence("ana@x.org", "ana@x.org"));
  EXPECT_TRUE(label->addLinkOverFirstOccurrence("13812345678", "tel://13812345678"));
  // Text that does not occur adds no link, so the numbering below is not disturbed.
  EXPECT_FALSE(label->addLinkOverFirstOccurrence("nowhere", "x"));
  // A range off the end, empty, or cutting the picture's stand-in in two, is refused.
  const size_t picture = label->plainText().find(kMark);
  // Starts on the second byte of the three-byte mark; the next range starts on the first byte but
  // ends after the second.
  EXPECT_FALSE(label->addLinkToURLWithRange("x", picture + 1, 1));
  EXPECT_FALSE(label->addLinkToURLWithRange("x", picture, 2));
  EXPECT_FALSE(label->addLinkToURLWithRange("x", 0, 0));
  EXPECT_FALSE(label->addLinkToURLWithRange("x", label->plainText().size(), 1));
  // A start of 2 plus the largest size_t wraps round to 1, so a check that simply added the two
  // would let this range through.
  EXPECT_FALSE(label->addLinkToURLWithRange("x", 2, std::string::npos));
  // The picture is shown by its source name, and each link's number follows its text.
  EXPECT_EQ(label->visibleText(), "mail ana@x.org[1] [image sm01.png] call 13812345678[2]");
  EXPECT_EQ(label->stateWords(), std::vector<std::string>{"2 links"});
  EXPECT_TRUE(label->tapLink(2));
  EXPECT_TRUE(label->tapLink(1));
  // Link numbers start at 1, so 0 is refused just like 3, one past the last. Neither reaches the
  // delegate, as the list below shows.
  EXPECT_FALSE(label->tapLink(0));
  EXPECT_FALSE(label->tapLink(3));
  EXPECT_EQ(delegate.opened, (std::vector<std::string>{"tel://13812345678", "ana@x.org"}));
  label->setMarkup("new");
  EXPECT_TRUE(label->links().empty()) << "links go with their text";
}

TEST(RichLabel, SizesItselfWithItsPictures) {
  auto label = std::make_shared<ui::RichLabel>(ui::Rect(5, 7, 100, 0));
  label->setFontSize(10);
  // "ab" (10) + a 50 × 50 picture + "cd" (10) = 70 on one 50-point line.
  label->setMarkup("ab<img src=p width=50 height=50>cd");
  // Keeps the corner at 5, 7 and shrinks the width from 100 to the 70 that the content needs.
  label->sizeToFit();
  EXPECT_EQ(label->frame(), ui::Rect(5, 7, 70, 50));
  // Within 40 points the picture goes to a line of its own between the two words' lines.
  EXPECT_EQ(label->sizeThatFits({40, 0}), (ui::Size{50, 12 + 50 + 12}));
  // A height of 0 above meant no limit and gave 74; here 62 leaves room for the first text line
  // and the picture, 12 + 50, and the last line is dropped. The width is 50 although 40 was
  // offered, because a picture is not scaled down.
  EXPECT_EQ(label->sizeThatFits({40, 62}), (ui::Size{50, 62}));
}
