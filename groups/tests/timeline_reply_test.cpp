// The timeline read reply: posts, photos, comments, likes, times and the writer's photo.
#include <gtest/gtest.h>

#include "groups/xh_store_manager.h"
#include "service/tests/service_test_support.h"

namespace {

// A post's part 0 of ten fields with the given text, names, time, flag and name.
std::string fields(const std::string& id, const std::string& writer, const std::string& text,
                   const std::string& names = "", const std::string& time = "1700000000", const std::string& flag = "0",
                   const std::string& name = "Alice", const std::string& host = "127.0.0.1%3A1") {
  return id + "<R>1001<R>" + writer + "<R>" + text + "<R>0<R>" + names + "<R>" + time + "<R>" + flag + "<R>" + host +
         "<R>" + name;
}

// What a test compares: one line per post.
std::string summary(const std::vector<XHAlbumPtr>& posts) {
  std::string out;
  for (const auto& p : posts) {
    out += "id=" + std::to_string(p->postid) + " by=" + std::to_string(p->userid) + " name=" + std::string(p->userName) +
           " text=[" + std::string(p->albumShareContent) + "] photos=";
    for (const auto& u : p->albumSharePhotos) out += std::string(u) + ",";
    out += " likes=" + std::to_string(p->likeCount) + " comments=";
    // A post without a comment list prints "-", while a list whose comments were all dropped
    // prints 0, so the cases can tell the two apart.
    if (!p->albumShareComments) {
      out += "-";
    } else {
      out += std::to_string(p->albumShareComments->size());
      for (const auto& c : *p->albumShareComments) out += " {" + std::string(c) + "}";
    }
    out += ";";
  }
  return out;
}

class TimelineReplyTest : public service_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // User 1001 is the reader of the timeline; the own-photo test depends on it.
    Preference::writeIntWithVal("myIDX", 1001);
  }
  void TearDown() override {
    // The manager is shared by all tests of the process, so a nickname set by one test would
    // otherwise still be there for the next.
    XHStoreManager::shareStoreManager().setMySelfnickName("");
    ServiceTest::TearDown();
  }
  std::vector<XHAlbumPtr> parse(const std::string& reply) {
    return XHStoreManager::shareStoreManager().getCommentConfigureArray(reply);
  }
};

// The cases show how the markers nest: <Z> parts the posts, <W> the three parts of a post (fields,
// comments, likes), <R> the fields of part 0, <X> the comments, <F> the fields of a comment and
// ";" the likes. A wanted text of "" means that the reply gives no post at all.
TEST_F(TimelineReplyTest, RepliesGiveTheLivePostsInOrder) {
  // Seven fields, one short of a whole comment. The eighth is the deleted flag, so of these three
  // only c8live is kept.
  const std::string c7 = "3<F>12<F>5<F>Bob<F>0<F>hi<F>1700000000";
  const std::string c8live = c7 + "<F>0";
  const std::string c8dead = c7 + "<F>1";
  struct Case {
    const char* what;
    std::string reply;
    std::string want;
  } cases[] = {
      {"ten fields, two photos, two likes, no comments",
       fields("12", "1001", "Sunset", "b.jpg%3CP%3Ea.jpg") + "<W><W>5;7",
       "id=12 by=1001 name=Alice text=[Sunset] photos=http://127.0.0.1:1/onair/timeline/b.jpg,"
       "http://127.0.0.1:1/onair/timeline/a.jpg, likes=2 comments=-;"},
      {"deleted post", fields("12", "1001", "Sunset", "", "1700000000", "1") + "<W><W>5;7", ""},
      {"plus and an escaped exclamation mark", fields("4", "9", "Hi+there%21") + "<W>", "id=4 by=9 name=Alice text=[Hi there!] photos= likes=0 comments=-;"},
      {"empty text", fields("4", "9", "") + "<W>", "id=4 by=9 name=Alice text=[ ] photos= likes=0 comments=-;"},
      {"comments of 7 and 8 fields, live and deleted",
       fields("12", "9", "x") + "<W>" + c7 + "<X>" + c8live + "<X>" + c8dead + "<W>",
       "id=12 by=9 name=Alice text=[x] photos= likes=0 comments=1 {" + c8live + "};"},
      {"only dropped comments leave an empty list", fields("12", "9", "x") + "<W>" + c8dead,
       "id=12 by=9 name=Alice text=[x] photos= likes=0 comments=0;"},
      {"trailing semicolon counts a piece", fields("12", "9", "x") + "<W><W>5;7;", "id=12 by=9 name=Alice text=[x] photos= likes=3 comments=-;"},
      {"empty part 0 after a good post",
       fields("1", "9", "a") + "<W><W>5<Z><W>" + c8live + "<W>5;6",
       "id=1 by=9 name=Alice text=[a] photos= likes=1 comments=-;"},
      {"invalid UTF-8 escapes read as nothing and 0", fields("%FF", "9", "%FF", "", "1700000000", "0", "%C3%28") + "<W>",
       "id=0 by=9 name= text=[ ] photos= likes=0 comments=-;"},
      {"seven to nine fields are skipped", "5<R>1<R>9<R>t<R>0<R><R>1700000000<R>0<R>127.0.0.1%3A1<W><W>1", ""},
      {"no <W> at all", fields("5", "9", "t"), ""},
      {"nothing", "", ""},
      {"names that are no plain file names are left out", fields("12", "9", "x", "..%3CP%3Ea%2Fb.jpg%3CP%3Eok.jpg") + "<W>",
       "id=12 by=9 name=Alice text=[x] photos=http://127.0.0.1:1/onair/timeline/ok.jpg, likes=0 comments=-;"},
      {"a host the program takes no attachments from gives no photos",
       fields("12", "9", "x", "ok.jpg", "1700000000", "0", "Alice", "203.0.113.9") + "<W>",
       "id=12 by=9 name=Alice text=[x] photos= likes=0 comments=-;"},
      {"markers inside encoded text stay text", fields("8", "9", "a%3CZ%3Eb%3CW%3Ec") + "<W>",
       "id=8 by=9 name=Alice text=[a<Z>b<W>c] photos= likes=0 comments=-;"},
      {"markers of another part stay text", fields("8", "9", "a<F>b<X>c") + "<W>" + "3<F>12<F>5<F>Bob<F>0<F>hi<R>yo<F>1<F>0",
       "id=8 by=9 name=Alice text=[a<F>b<X>c] photos= likes=0 comments=1 {3<F>12<F>5<F>Bob<F>0<F>hi<R>yo<F>1<F>0};"},
      {"a stray < before a marker belongs to the field", fields("8", "9", "t") + "<<W><W>5<<Z>",
       "id=8 by=9 name=Alice< text=[t] photos= likes=1 comments=-;"},
      {"two posts keep reply order", fields("2", "9", "b") + "<W><Z>" + fields("1", "9", "a") + "<W>",
       "id=2 by=9 name=Alice text=[b] photos= likes=0 comments=-;id=1 by=9 name=Alice text=[a] photos= likes=0 comments=-;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(summary(parse(c.reply)), c.want);
  }
  // No reply at all is another input than the empty text in the table, and it too must give an
  // empty list.
  EXPECT_TRUE(XHStoreManager::shareStoreManager().getCommentConfigureArray(std::nullopt).empty());
}

// The same text is put before, between and behind the markers, so a marker missed at one distance
// from the start or the end of the reply changes some summary.
TEST_F(TimelineReplyTest, MarkersAreFoundWhereverTheyFallInTheText) {
  // Texts of every length up to three times sixteen move each marker after them through every
  // place of the text, up to its very end (an empty like part counts no likes).
  const std::string comment = "3<F>1<F>5<F>Bob<F>0<F>hi<F>1700000000<F>0";
  for (size_t n = 0; n <= 48; ++n) {
    SCOPED_TRACE(n);
    const std::string text(n, 'a');
    // An empty post text is shown as a single space, so length 0 needs its own expected text.
    const std::string shown = n ? text : " ";
    // The text is also the like part of the second post: any run of "a" is one piece and counts
    // one like, the empty run counts none.
    EXPECT_EQ(summary(parse(fields("1", "9", text) + "<W>" + comment + "<W>5;6<Z>" + fields("2", "9", "b") + "<W><W>" + text)),
              "id=1 by=9 name=Alice text=[" + shown + "] photos= likes=2 comments=1 {" + comment +
                  "};id=2 by=9 name=Alice text=[b] photos= likes=" + (n ? "1" : "0") + " comments=-;");
    // A text ending in a cut marker: the post's likes end before it.
    EXPECT_EQ(summary(parse(fields("1", "9", "x") + "<W><W>" + text + "<W")),
              "id=1 by=9 name=Alice text=[x] photos= likes=1 comments=-;");
    // Here the text stands as a whole piece before the first <Z> and after the last one. It has no
    // ten fields, so neither piece may become a post or disturb the one between them.
    EXPECT_EQ(summary(parse(text + "<Z>" + fields("1", "9", "x") + "<W><W>5<Z>" + text)),
              "id=1 by=9 name=Alice text=[x] photos= likes=1 comments=-;");
  }
}

TEST_F(TimelineReplyTest, APostAndItsCopiesOutliveTheOtherPostsOfTheirRead) {
  // Short texts are commonly kept inside the string object itself and would survive by chance.
  // These are long enough to need storage elsewhere, which is what the test is about.
  const std::string comment = "3<F>2<F>5<F>Bob<F>0<F>a+long+enough+comment+to+leave+the+string<F>1700000000<F>0";
  const std::string reply = fields("1", "9", "the+first+post+of+the+read+in+a+long+text", "one.jpg") + "<W>" + comment +
                            "<W>5;6<Z>" + fields("2", "9", "the+second+post+of+the+read+in+a+long+text", "two.jpg") +
                            "<W>" + comment + "<W>7";
  const std::string second =
      "id=2 by=9 name=Alice text=[the second post of the read in a long text] photos=http://127.0.0.1:1/onair/timeline/"
      "two.jpg, likes=1 comments=1 {" + comment + "};";
  auto posts = parse(reply);
  ASSERT_EQ(posts.size(), 2u);
  // Three ways to keep a post: a shared pointer to it, a copy by value and a post moved out. Each
  // must be taken before the clear below drops the list's own pointers.
  XHAlbumPtr kept = posts[1];
  auto copy = std::make_shared<XHAlbum>(*posts[1]);
  XHAlbum moved = std::move(*posts[0]);
  posts.clear();
  EXPECT_EQ(summary({kept}), second);
  // This lets go of the last post that belongs to the read, so from here on only the copy and the
  // moved post are left to hold their own texts.
  kept.reset();
  // Neither the copy nor a post moved out of the read lean on the read's store.
  EXPECT_EQ(summary({copy}), second);
  EXPECT_EQ(moved.albumShareContent, "the first post of the read in a long text");
  ASSERT_EQ(moved.albumSharePhotos.size(), 1u);
  EXPECT_EQ(moved.albumSharePhotos[0], "http://127.0.0.1:1/onair/timeline/one.jpg");
  ASSERT_TRUE(moved.albumShareLikes);
  EXPECT_EQ(*moved.albumShareLikes, (TimelineTexts{"5", "6"}));
  // Changing a post of a read keeps working after the rest of the read went.
  auto again = parse(reply);
  // Only this one post stays after the clear. Writing a longer text and adding a second photo then
  // has to find new room without the rest of the read.
  XHAlbumPtr changed = again[0];
  again.clear();
  changed->albumShareContent = "changed after the read went, also long enough";
  changed->albumSharePhotos.emplace_back("http://127.0.0.1:1/onair/timeline/three.jpg");
  EXPECT_EQ(changed->albumShareContent, "changed after the read went, also long enough");
  EXPECT_EQ(changed->albumSharePhotos.size(), 2u);
}

// The stored time is the field less the offset: 1700003600 - 3600 = 1700000000, and with an offset
// of -60 the field 1699999940 gives the same instant. Junk reads as 0 and ends at -3600; a huge
// number is held at 9000000000.
TEST_F(TimelineReplyTest, PostTimeIsTheServerTimeLessTheOffset) {
  using namespace std::chrono;
  const auto instant = system_clock::time_point(seconds(1700000000));
  struct Case {
    int64_t offset;
    std::string field;
    system_clock::time_point want;
  } cases[] = {
      {3600, "1700003600", instant},
      {0, "1700000000.5", instant + milliseconds(500)},
      {-60, "1699999940", instant},
      {3600, "junk", system_clock::time_point(seconds(-3600))},
      {0, "1e300", system_clock::time_point(seconds(9000000000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // The offset goes in before the parse, since the parse already works it into the timestamp.
    Preference::writeIntWithVal("serverOffset", c.offset);
    auto posts = parse(fields("1", "9", "x", "", c.field) + "<W>");
    ASSERT_EQ(posts.size(), 1u);
    // Whole milliseconds are compared, fine enough to see the half second of the "1700000000.5"
    // case, and a failure prints plain numbers.
    EXPECT_EQ(duration_cast<milliseconds>(posts[0]->timestamp.time_since_epoch()).count(),
              duration_cast<milliseconds>(c.want.time_since_epoch()).count());
  }
}

TEST_F(TimelineReplyTest, TheOwnPhotoGoesWithTheOwnIndexNotTheName) {
  // The nickname equals the default writer name of fields(), so posts 1 and 2 both look like the
  // user's by name and only the index can part them.
  XHStoreManager::shareStoreManager().setMySelfnickName("Alice");
  // Own index 1001: own post (own photo, 0); another writer with the same display name keeps
  // his own photo; a writer of another name too.
  auto posts = parse(fields("1", "1001", "a") + "<W><Z>" + fields("2", "77", "b") + "<W><Z>" +
                     fields("3", "78", "c", "", "1700000000", "0", "Carol") + "<W>");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0]->userImageIdx, 0);
  EXPECT_EQ(posts[1]->userImageIdx, 77);
  EXPECT_EQ(posts[2]->userImageIdx, 78);
}

// A host without a port gets attachment.port, and one with a port keeps it. With TLS on, the
// scheme becomes https and attachment.tls.port replaces even a given port. A host that isn't
// allowed, or one with a path behind it, gives no address.
TEST_F(TimelineReplyTest, PhotoAddressesFollowTheTlsKey) {
  struct Case {
    std::string conf;
    std::string host;
    std::string want;
  } cases[] = {
      {"attachment.port = 8080\n", "127.0.0.1", "http://127.0.0.1:8080/onair/timeline/p.jpg"},
      {"attachment.port = 8080\n", "127.0.0.1:1", "http://127.0.0.1:1/onair/timeline/p.jpg"},
      {"timeline.tls = on\nattachment.tls.port = 8443\n", "127.0.0.1:1", "https://127.0.0.1:8443/onair/timeline/p.jpg"},
      {"timeline.tls = off\n", "127.0.0.1:1", "http://127.0.0.1:1/onair/timeline/p.jpg"},
      {"", "evil.example:1", ""},
      {"", "127.0.0.1:1/../x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf + c.host);
    // The case's settings stand before the hosts line, so each has to end in a newline or the two
    // would run together.
    useHosts("127.0.0.1:1", "127.0.0.1:2", c.conf + "attachment.hosts = 127.0.0.1:8080\n");
    // A refused host has no value; it is turned into "" to fit the table.
    EXPECT_EQ(XHStoreManager::photoUrl(c.host, "p.jpg").value_or(""), c.want);
  }
}

TEST_F(TimelineReplyTest, DecodingAndNumbers) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {{"a+b%21", "a b!"}, {"%E4%BD%A0", "你"}, {"%FF", std::nullopt}, {"%4", std::nullopt},
               {"%zz", std::nullopt}, {"%2B", "+"}, {"", ""}, {"%00x", std::string("\0x", 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The optional itself is compared, so a broken escape (no value) can't pass for an empty text
    // (""). The "%00x" case gives its length, because a text built from the bare literal would end
    // at the zero byte.
    EXPECT_EQ(XHStoreManager::Decode(c.in), c.want);
  }
  struct Num {
    std::string in;
    int32_t want;
  } nums[] = {{"12abc", 12}, {"  -7", -7}, {"+3", 3}, {"x1", 0}, {"", 0}, {"99999999999", INT32_MAX},
              {"-99999999999", INT32_MIN}};
  for (const auto& n : nums) {
    SCOPED_TRACE(n.in);
    // Reading skips leading spaces, takes a sign and stops at the first character that is no
    // digit: "12abc" gives 12 and "x1" gives 0. Numbers too large for 32 bits stop at the nearest
    // limit instead of wrapping.
    EXPECT_EQ(XHStoreManager::leadingInt(n.in), n.want);
  }
}

}  // namespace
