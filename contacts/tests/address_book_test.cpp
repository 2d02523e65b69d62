// The address book of this build: the vCard file reader, the provider's permission state, the
// match reply reader, the numbers sent for matching, and the address-book pages.
#include <fstream>

#include "contacts/address_book_provider.h"
#include "contacts/characters.h"
#include "contacts/match_reply_reader.h"
#include "contacts/vcard_reader.h"
#include "contacts/xd_contact_list_view_controller.h"
#include "service/address_book.h"
#include "service/tests/page_test_support.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

namespace {

std::string names(const VCardReadResult& r) {
  std::string out;
  for (const auto& c : r.contacts) {
    out += (out.empty() ? "" : " / ") + c.displayName();
    for (const auto& n : c.numbers) out += " " + n;
  }
  return out;
}

TEST(VCard, ReadsThreeAndFourWithFoldingEscapesAndGroups) {
  struct Case {
    const char* text;
    const char* read;
    size_t skipped;
  } cases[] = {
      {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nTEL;TYPE=CELL:+1 (555) 010-0001\r\nEND:VCARD\r\n",
       "Ann Lee +1 (555) 010-0001", 0},
      {"BEGIN:VCARD\nVERSION:4.0\nFN:Bo\nTEL;VALUE=uri;TYPE=cell:tel:+44-20-7946-0000;ext=1\nEND:VCARD\n",
       "Bo +44-20-7946-0000", 0},
      // Folded lines, escaped separators, a group prefix, lower-case names.
      {"begin:vcard\r\nfn:Jo\r\n  Smith\r\nN:Smith\\;Jr;Jo\r\nitem1.TEL:555\r\n 0100\r\nend:vcard\r\n", "Jo Smith;Jr 5550100",
       0},
      // The organisation, then the number, name the card when there is no name.
      {"BEGIN:VCARD\nORG:Acme;Sales\nTEL:123456\nEND:VCARD\nBEGIN:VCARD\nTEL:7654321\nEND:VCARD\n",
       "Acme 123456 / 7654321 7654321", 0},
      // Unclosed and empty cards are left out; text outside cards is ignored.
      {"junk\nBEGIN:VCARD\nFN:Lost\nBEGIN:VCARD\nFN:Kept\nEND:VCARD\nBEGIN:VCARD\nEND:VCARD\nBEGIN:VCARD\nFN:Open\n",
       "Kept", 3},
      // Bytes that are not UTF-8 read as U+FFFD.
      {"BEGIN:VCARD\nFN:Z\xff\xc3\nTEL:99999\nEND:VCARD\n", "Z\xEF\xBF\xBD\xEF\xBF\xBD 99999", 0},
      // Escapes inside structured parts: "\," a comma, "\n" a line feed; parts past the second
      // are not read.
      {"BEGIN:VCARD\nN:Doe\\,Jr;Jane\\nQ;x\nEND:VCARD\n", "Jane\nQ Doe,Jr", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    auto r = VCardReader::read(c.text);
    EXPECT_EQ(names(r), c.read) << c.text;
    EXPECT_EQ(r.skipped, c.skipped) << c.text;
  }
  EXPECT_EQ(VCardReader::read("BEGIN:VCARD\nFN:\xff\nEND:VCARD\n").invalidBytes, 1u);
}

// Every form a line takes, read by the whole read and by the numbers alone alike.
TEST(VCard, EveryLineFormReadsTheSameByBothReads) {
  const std::string digits5000(5000, '1'), a3000(3000, 'a'), b3000(3000, 'b');
  struct Case {
    const char* what;
    std::string text;
    std::string read;  // as names() writes it
    size_t skipped;
    std::vector<std::string> numbers;
  } cases[] = {
      {"a CRLF line folded with a tab", "BEGIN:VCARD\r\nFN:Ann\r\n\tMarie\r\nEND:VCARD\r\n", "AnnMarie", 0, {}},
      {"LF lines folded inside BEGIN, a property name and values",
       "BEG\n IN:VCARD\nT\n EL;TYPE=CELL:55\n 5-01\nFN:Bo\n  Lee\nEND:VCARD\n", "Bo Lee 555-01", 0, {"555-01"}},
      {"mixed line ends, a lone CR kept, no last line end", "BEGIN:VCARD\r\nFN:a\rb\nTEL:1\r\r\nEND:VCARD",
       "a\rb 1\r", 0, {"1\r"}},
      {"a card opened inside another; END and TEL outside cards",
       "END:VCARD\nBEGIN:VCARD\nFN:Outer\nBEGIN:VCARD\nFN:Inner\nTEL:2\nEND:VCARD\nTEL:3\nEND:VCARD\n", "Inner 2", 1,
       {"2"}},
      {"parameters, groups and look-alike names",
       "BEGIN:VCARD\nitem1.FN:Grp\nTEL;TYPE=CELL;TYPE=pref:+1 555\nitem2.TEL;X-LABEL=a.b:666\na.b.TEL:777\n"
       "TEL;TYPE=\"x:y\":888\nX-TEL:999\nTELEX:1\nTEL :000\nEND:VCARD\n",
       "Grp +1 555 666 777 y\":888 000", 0, {"+1 555", "666", "777", "y\":888", "000"}},
      {"quoted-printable values as they stand",
       "BEGIN:VCARD\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=B6rg=\nen\n"
       "TEL;ENCODING=QUOTED-PRINTABLE:=2B49 30\nEND:VCARD\n",
       "J=C3=B6rg= =2B49 30", 0, {"=2B49 30"}},
      {"escaped commas, semicolons and backslashes",
       "BEGIN:VCARD\nN:Lee\\;Jr;Ann\\, B\\\\;x\nTEL:1\\;2;3\nTEL:4\\,5\nTEL:6\\\nEND:VCARD\n",
       "Ann, B\\ Lee;Jr 1 4,5 6\\", 0, {"1", "4,5", "6\\"}},
      {"empty and missing fields",
       "BEGIN:VCARD\nFN:\nN:;;;;\nORG:;Dept\nTEL:\nTEL:   \nTEL:tel:\nTEL:tel:;ext=1\nEND:VCARD\n"
       "BEGIN:VCARD\nVERSION:3.0\nEND:VCARD\nBEGIN:VCARD\nN:Lee\nEND:VCARD\nBEGIN:VCARD\nN:;Ann\nEND:VCARD\n"
       "BEGIN:VCARD\nFN:  Spaced  \t\nEND:VCARD\n",
       "Lee / Ann / Spaced", 2, {}},
      {"tel: URIs of version 4.0",
       "BEGIN:VCARD\nVERSION:4.0\nFN:Uri\nTEL;VALUE=uri;TYPE=\"voice,cell\":tel:+1-555-0100\nTEL:TEL:+44 20;ext=9\n"
       "tel;value=uri:tel: 0612 \nEND:VCARD\n",
       "Uri +1-555-0100 +44 20 0612", 0, {"+1-555-0100", "+44 20", "0612"}},
      {"broken cards and lines",
       "BEGIN:VCARDX\nFN:NoCard\nEND:VCARD\nBEGIN : vcard \nFN:Loose\nno colon here\n:\n;;;\nEND:VCARD\n"
       "BEGIN:VCARD\nFN:Cut",
       "Loose", 1, {}},
      {"a value past the limit is cut", "BEGIN:VCARD\nTEL:" + digits5000 + "\nEND:VCARD\n",
       std::string(4096, '1') + " " + std::string(4096, '1'), 0, {std::string(4096, '1')}},
      {"a folded value past the limit is cut", "BEGIN:VCARD\nFN:" + a3000 + "\n " + b3000 + "\nEND:VCARD\n",
       a3000 + std::string(1096, 'b'), 0, {}},
      {"a value is cut before a character that would not fit whole",
       "BEGIN:VCARD\nFN:" + std::string(4095, 'a') + "\xC3\xA9\nTEL:" + std::string(4094, '1') + "\xE2\x82\xAC\nEND:VCARD\n",
       std::string(4095, 'a') + " " + std::string(4094, '1'), 0, {std::string(4094, '1')}},
      // A folded line keeps its continuations while it is shorter than four times the value limit.
      {"a continuation after 16,383 characters is kept",
       "BEGIN:VCARD\nFN:x\nTEL;X=" + std::string(16377, 'p') + "\n :5\nEND:VCARD\n", "x 5", 0, {"5"}},
      {"a continuation after 16,384 characters is dropped",
       "BEGIN:VCARD\nFN:x\nTEL;X=" + std::string(16378, 'p') + "\n :5\nEND:VCARD\n", "x", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = VCardReader::read(c.text);
    EXPECT_EQ(names(r), c.read);
    EXPECT_EQ(r.skipped, c.skipped);
    std::vector<std::string> alone;
    VCardReader::readNumbers(c.text, [&](std::string_view n) {
      alone.emplace_back(n);
      return true;
    });
    EXPECT_EQ(alone, c.numbers);
  }
}

TEST(VCard, TenThousandCardsAndWrittenCardsReadBack) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += VCardReader::writeCard("P" + std::to_string(i), "+1555" + std::to_string(1000000 + i));
  auto r = VCardReader::read(text);
  ASSERT_EQ(r.contacts.size(), 10000u);
  EXPECT_EQ(r.contacts[9999].displayName(), "P9999");
  EXPECT_EQ(r.contacts[9999].numbers, std::vector<std::string>{"+15551009999"});
  // A name with separators survives the round trip.
  auto odd = VCardReader::read(VCardReader::writeCard("A;B,C\\D\nE", "1 2"));
  ASSERT_EQ(odd.contacts.size(), 1u);
  EXPECT_EQ(odd.contacts[0].displayName(), "A;B,C\\D E");
}

std::vector<std::string> numbersAlone(std::string_view text, size_t stopAfter = SIZE_MAX) {
  std::vector<std::string> out;
  VCardReader::readNumbers(text, [&](std::string_view n) {
    out.emplace_back(n);
    return out.size() < stopAfter;
  });
  return out;
}

TEST(VCard, TheNumbersAloneAreThoseOfTheCardsKept) {
  const std::string fifty = [] {
    std::string card = "BEGIN:VCARD\nFN:Many\n";
    for (int i = 0; i < 52; ++i) card += "TEL:" + std::to_string(100 + i) + "\n";
    return card + "END:VCARD\n";
  }();
  std::vector<std::string> first50;
  for (int i = 0; i < 50; ++i) first50.push_back(std::to_string(100 + i));
  struct Case {
    std::string text;
    std::vector<std::string> numbers;
  } cases[] = {
      {"BEGIN:VCARD\r\nFN:Ann\r\nTEL;TYPE=CELL:+1 (555) 010-0001\r\nTEL:2\r\nEND:VCARD\r\n", {"+1 (555) 010-0001", "2"}},
      {"BEGIN:VCARD\nTEL;VALUE=uri:tel:+44-20-7946-0000;ext=1\nEND:VCARD\n", {"+44-20-7946-0000"}},
      // Folded, escaped, grouped, lower case.
      {"begin:vcard\nitem1.tel:555\n 0100\nTEL:1\\,2;x\nend:vcard\n", {"5550100", "1,2"}},
      // An unclosed card, one opened again before its end, and text outside cards give nothing.
      {"TEL:1\nBEGIN:VCARD\nTEL:2\nBEGIN:VCARD\nTEL:3\nEND:VCARD\nTEL:4\nBEGIN:VCARD\nTEL:5\n", {"3"}},
      // Bytes that are not UTF-8 read as U+FFFD, as the whole read has them.
      {"BEGIN:VCARD\nTEL:99\xff\xc3\nEND:VCARD\n", {"99\xEF\xBF\xBD\xEF\xBF\xBD"}},
      // Fifty numbers a card at most.
      {fifty, first50},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(numbersAlone(c.text), c.numbers);
    std::vector<std::string> whole;
    for (const auto& card : VCardReader::read(c.text).contacts) whole.insert(whole.end(), card.numbers.begin(), card.numbers.end());
    EXPECT_EQ(whole, c.numbers);
  }
  // The reader stops when the taker has enough.
  EXPECT_EQ(numbersAlone(fifty, 3), (std::vector<std::string>{"100", "101", "102"}));
}

TEST(VCard, CardsPastTheLimitGiveNoNumbersButNamelessEmptyCardsDoNotCount) {
  // Named cards without numbers fill the limit; nameless, numberless ones (FN and N blank) do not.
  std::string named, nameless;
  for (size_t i = 0; i < VCardReader::kMaxCards; ++i) {
    named += i % 3 == 0 ? "BEGIN:VCARD\nFN:x\nEND:VCARD\n"
             : i % 3 == 1 ? "BEGIN:VCARD\nN:;y\nEND:VCARD\n"
                          : "BEGIN:VCARD\nFN:\nORG:z\nEND:VCARD\n";
    nameless += "BEGIN:VCARD\nFN:\nN:;;\nEND:VCARD\n";
  }
  const std::string last = "BEGIN:VCARD\nTEL:5550100\nEND:VCARD\n";
  EXPECT_EQ(numbersAlone(named + last), std::vector<std::string>{});
  EXPECT_EQ(numbersAlone(nameless + last), std::vector<std::string>{"5550100"});
  // An escaped blank is a blank, so "FN:\\ " names nothing; an escaped semicolon names the card.
  std::string escapedBlank, escapedSemicolon;
  for (size_t i = 0; i < VCardReader::kMaxCards; ++i) {
    escapedBlank += "BEGIN:VCARD\nFN: \\ ;x\nEND:VCARD\n";
    escapedSemicolon += "BEGIN:VCARD\nFN:\\;\nEND:VCARD\n";
  }
  EXPECT_EQ(numbersAlone(escapedBlank + last), std::vector<std::string>{"5550100"});
  EXPECT_EQ(numbersAlone(escapedSemicolon + last), std::vector<std::string>{});
  // The last named card takes the last place.
  EXPECT_EQ(numbersAlone(named.substr(named.find("END:VCARD\n") + 10) + last), std::vector<std::string>{"5550100"});
}

// Structured parts and numbers of every length from 1 to 40 bytes, with an escape or a separator
// after them, and the card's words in any case.
TEST(VCard, PartsOfEveryLengthAndWordsInAnyCaseReadAlike) {
  for (size_t len = 1; len <= 40; ++len) {
    const std::string f(len, 'f'), g(len, 'g'), five(len, '5'), seven(len + 1, '7');
    const std::string text = "BEGIN:VCARD\nN:" + f + ";" + g + "\\;h;x\nTEL:" + five + "\\,9;" + g + "\nTEL:" + seven +
                             "\nEND:VCARD\n";
    EXPECT_EQ(names(VCardReader::read(text)), g + ";h " + f + " " + five + ",9 " + seven) << len;
    EXPECT_EQ(numbersAlone(text), (std::vector<std::string>{five + ",9", seven})) << len;
  }
  struct Case {
    const char* begin;
    const char* end;
    bool card;
  } cases[] = {
      {"BEGIN:VCARD", "END:VCARD", true},
      {"begin:vcard", "end:vcard", true},
      {"bEgIn:VcArD", "EnD:vCaRd", true},
      {"Begin:vCard ", "End:Vcard", true},
      {"BEGIN:VCARDS", "END:VCARD", false},
      {"BEGIN:VCAR", "END:VCARD", false},
      {"BEGIN\x1AVCARD", "END:VCARD", false},
      {"BEGIN:V\x03" "ARD", "END:VCARD", false},
      {"\x02" "EGIN:VCARD", "END:VCARD", false},
      {"BEGIN:VCARD", "END:VCARDS", false},
      {"BEGIN:VCARD", "END\x1AVCARD", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(c.begin) + "\nvErSiOn:3.0\nfN:X\ntEl;TyPe=CELL:123\n" + c.end + "\n";
    EXPECT_EQ(names(VCardReader::read(text)), c.card ? "X 123" : "") << c.begin << " " << c.end;
    EXPECT_EQ(numbersAlone(text), c.card ? std::vector<std::string>{"123"} : std::vector<std::string>{})
        << c.begin << " " << c.end;
  }
}

TEST(Utf8OrReplacement, EachByteThatStartsNoSequenceBecomesOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text, read;
    size_t replaced;
  } cases[] = {
      {"", "", 0},
      {"plain text longer than a few words", "plain text longer than a few words", 0},
      {"abcdefgh\xff" "ijklmnop", "abcdefgh" + r + "ijklmnop", 1},      // after a whole run of eight
      {"abcdefg\xc3\xa9hijklmnopq", "abcdefg\xc3\xa9hijklmnopq", 0},   // é across two runs
      {"12345678\xe5\xbc\xa0", "12345678\xe5\xbc\xa0", 0},             // 张 at the end
      {"\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 ok", 0},               // a four-byte emoji
      {"\xc0\x80", r + r, 2},                                          // overlong NUL
      {"\xed\xa0\x80", r + r + r, 3},                                  // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r, 4},                          // past U+10FFFF
      {"ab\xe4\xbd", "ab" + r + r, 2},                                 // cut short at the end
      {"\x80x\xbfy", r + "x" + r + "y", 2},                            // lone continuation bytes
  };
  for (const auto& c : cases) {
    size_t replaced = 0;
    EXPECT_EQ(Characters::utf8OrReplacement(c.text, &replaced), c.read) << c.text;
    EXPECT_EQ(replaced, c.replaced) << c.text;
  }
}

// A table of replies read as user 1234: whether each is XML and the users kept, written
// "idx address nickname|…". A reply that is not XML keeps nothing and drops nothing.
struct MatchCase {
  const char* xml;
  bool isXml;
  const char* users;
};

std::string usersOf(const MatchReply& r) {
  std::string users;
  for (const auto& u : r.users) users += (users.empty() ? "" : "|") + std::to_string(u.idx) + " " + u.address + " " + u.nickname;
  return users;
}

void expectMatches(const std::vector<MatchCase>& cases) {
  for (const auto& c : cases) {
    auto r = MatchReplyReader::read(c.xml, 1234);
    EXPECT_EQ(r.isXml, c.isXml) << c.xml;
    EXPECT_EQ(usersOf(r), c.users) << c.xml;
    if (!c.isXml) EXPECT_EQ(r.dropped, 0u) << c.xml;
  }
}

TEST(MatchReply, KeepsEachOtherUserOnceInOrder) {
  expectMatches({
      {"<fs><f idx=\"51\" id=\"ann\" nn=\"Ann%20Lee\"/></fs>", true, "51 ann Ann Lee"},
      {"<fs><f idx=\"52\" id=\"b\" nn=\"B\"/><f idx=\"52\" id=\"b2\" nn=\"B2\"/><f idx=\"1234\" id=\"me\" nn=\"Me\"/>"
       "<f idx=\"53\" id=\"c\" nn=\"a+b%E5%BC%A0\"/></fs>",
       true, "52 b B|53 c a+b\xE5\xBC\xA0"},
      {"<fs><f idx=\"0\"/><f idx=\"-4\"/><f idx=\"2147483648\"/><f idx=\"7x\"/><f id=\"n\"/><f idx=\"2147483647\" "
       "nn=\"%zz%4\"/></fs>",
       true, "2147483647  %zz%4"},
      {"<fs><f idx=\"60\" nn=\"%FF\"/></fs>", true, "60  \xEF\xBF\xBD"},
      // One user written with a leading zero is still the user already kept.
      {"<fs><f idx=\"52\" id=\"b\" nn=\"B\"/><f idx=\"052\" id=\"b2\" nn=\"B2\"/><f idx=\"01234\" id=\"me\"/></fs>", true,
       "52 b B"},
      // Attributes in any order, or one written twice: the first of each name counts.
      {"<fs><f nn=\"Zed\" id=\"z\" idx=\"70\"/><f id=\"y\" idx=\"71\" nn=\"Yu\"/><f idx=\"72\" id=\"x\"/></fs>", true,
       "70 z Zed|71 y Yu|72 x "},
      {"<fs><f idx=\"73\" id=\"w\" nn=\"First\" nn=\"Second\"/><f idx=\"74\" nn=\"N1\" id=\"v\" nn=\"N2\"/>"
       "<f idx=\"75\" idx=\"76\" id=\"u\" nn=\"U\"/></fs>",
       true, "73 w First|74 v N1|75 u U"},
      {"<fs></fs>", true, ""},
      {"fail,nouser", false, ""},
      {"<html><body>Not Found</body></html>", false, ""},
      {"<fs><f idx=\"1\"", false, ""},
  });
}

// The reply's XML as any writer may lay it out, and replies that are not well-formed: these keep
// no user at all and are not XML, wherever the fault sits.
TEST(MatchReply, ReadsAnyWellFormedLayoutAndNothingOfABrokenOne) {
  expectMatches({
      // Layout: declaration, byte order mark, comments, a document type, instructions, spaces.
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- users -->\n<!DOCTYPE fs [<!ELEMENT fs ANY>]>\n"
       "<fs>\n  <f idx=\"51\" id=\"ann\" nn=\"Ann\" />\n  <?note x?><!-- <f idx=\"52\"/> -->\n</fs>\n<!-- end -->\n",
       true, "51 ann Ann"},
      {"<fs ><f\tidx = '51'\nid='a' nn='A'></f ><f idx=\"52\" id=\"b\" nn=\"B\"><x idx=\"9\"/>text<![CDATA[<f idx=\"8\"/>]]></f></fs >",
       true, "51 a A|52 b B"},
      // Only <f> elements right inside the first top-level <fs> count.
      {"<fs><g><f idx=\"61\"/></g><f idx=\"62\"/><F idx=\"63\"/><ff idx=\"64\"/><f:x idx=\"65\"/></fs><fs><f idx=\"66\"/></fs>",
       true, "62  "},
      {"<root><fs><f idx=\"67\"/></fs></root>", false, ""},
      {"<other/><fs><f idx=\"68\" id=\"o\"/></fs>", true, "68 o "},
      // References and white space in values.
      {"<fs><f idx=\"&#55;&#x30;\" id=\"a&amp;b&lt;&gt;&quot;&apos;\" nn=\"x&#x5F20;y\"/></fs>", true, "70 a&b<>\"' x\xE5\xBC\xA0y"},
      {"<fs><f idx=\"71\" id=\"&unknown;&#0;&#xD800;&#;&amp\" nn=\"a\tb\r\nc\nd\"/></fs>", true,
       "71 &unknown;&#0;&#xD800;&#;&amp a b c d"},
      {"<fs><f idx=\" 72\"/><f idx=\"73 \"/><f idx=\"+74\"/><f idx=\"\"/><f idx=\"75\"/></fs>", true, "75  "},
      {"<fs/>", true, ""},
      // Not well-formed: each keeps nothing.
      {"", false, ""},
      {"   ", false, ""},
      {"<?xml version=\"1.0\"?>", false, ""},
      {"<fs><f idx=\"1\"/>", false, ""},
      {"<fs><f idx=\"1\"></fs>", false, ""},
      {"<fs><f idx=\"1\"/></fs></fs>", false, ""},
      {"<fs><f idx=\"1\"/></sf>", false, ""},
      {"<fs><f idx=1/></fs>", false, ""},
      {"<fs><f idx=\"1/></fs>", false, ""},
      {"<fs><f idx=\"1\"id=\"a\"/></fs>", false, ""},
      {"<fs><f idx=\"<1\"/></fs>", false, ""},
      {"<fs><f idx/></fs>", false, ""},
      {"<fs><f idx=\"1\" / ></fs>", false, ""},
      {"<fs><!-- open </fs>", false, ""},
      {"<fs><?pi </fs>", false, ""},
      {"<fs><![CDATA[ </fs>", false, ""},
      {"<fs><!ENTITY x></fs>", false, ""},
      {"<fs>< f/></fs>", false, ""},
      {"<fs><1/></fs>", false, ""},
      {"<fs></ fs>", false, ""},
      {"<fs><f idx=\"1\"/></fs><", false, ""},
      {"<![CDATA[x]]><fs/>", false, ""},
      {"<fs/><!DOCTYPE fs>", false, ""},
  });
}

// A reply far larger than any server sends, and one nested far deeper: read without trouble.
TEST(MatchReply, HugeAndDeepRepliesAreReadWhole) {
  std::string deep = "<fs>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  deep += "<f idx=\"5\"/></fs>";
  auto r = MatchReplyReader::read(deep, 1);
  EXPECT_TRUE(r.isXml);
  ASSERT_EQ(r.users.size(), 1u);
  EXPECT_EQ(r.users[0].idx, 5);
  deep.erase(deep.size() - 5);  // "</fs>" gone
  EXPECT_FALSE(MatchReplyReader::read(deep, 1).isXml);
}

// 1,050 users, then the same users again: only the first 2,000 entries are read, each user is
// kept once, in the order first seen, and the 950 repeats read are counted as dropped.
TEST(MatchReply, ManyUsersAreKeptOnceUpToTheEntryLimit) {
  std::string xml = "<fs>";
  for (int round = 0; round < 2; ++round)
    for (int i = 1; i <= 1050; ++i)
      xml += "<f idx=\"" + std::to_string(i * 7919) + "\" id=\"u" + std::to_string(i) + "\" nn=\"N" + std::to_string(i) + "\"/>";
  xml += "</fs>";
  const auto r = MatchReplyReader::read(xml, 1);
  ASSERT_EQ(r.users.size(), 1050u);
  EXPECT_EQ(r.dropped, 950u);
  for (size_t k = 0; k < r.users.size(); ++k) {
    ASSERT_EQ(r.users[k].idx, static_cast<int32_t>((k + 1) * 7919)) << k;
    ASSERT_EQ(r.users[k].address, "u" + std::to_string(k + 1)) << k;
  }
}

// Entries written nearly as the server writes them, <f idx="…" id="…" nn="…"/>, each one step
// away: read by the same rules as any other layout.
TEST(MatchReply, EntriesOneStepFromTheServersLayoutReadByTheSameRules) {
  expectMatches({
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b\"/><f idx=\"2\" id=\"c\" nn=\"d\"/></fs>", true, "1 a b|2 c d"},
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b\" /></fs>", true, "1 a b"},
      {"<fs><f idx=\"1\"  id=\"a\" nn=\"b\"/></fs>", true, "1 a b"},
      {"<fs><f idx=\"1\"\nid=\"a\" nn=\"b\"/></fs>", true, "1 a b"},
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b\"></f></fs>", true, "1 a b"},
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b\"><f idx=\"2\" id=\"c\" nn=\"d\"/></f></fs>", true, "1 a b"},
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b\" id=\"c\" nn=\"d\"/></fs>", true, "1 a b"},
      {"<fs><f idx=\"1\" id=\"a\" nn='b'/></fs>", true, "1 a b"},
      {"<fs><fs><f idx=\"1\" id=\"a\" nn=\"b\"/></fs></fs>", true, ""},
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b\"/></fs><fs><f idx=\"2\" id=\"c\" nn=\"d\"/></fs>", true, "1 a b"},
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b\"/ ></fs>", false, ""},
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b\"x/></fs>", false, ""},
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b\"/></f></fs>", false, ""},
      {"<fs><f idx=\"1\" id=\"a<\" nn=\"b\"/></fs>", false, ""},
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b\"/>", false, ""},
      {"<fs><f idx=\"1\" id=\"a\" nn=\"b", false, ""},
  });
}

// Values of every length from 0 to 40 bytes, with what must be decoded, replaced or refused at
// each place in them: read as if each were short.
TEST(MatchReply, EveryValueLengthAndEveryPlaceOfAMarkReadAlike) {
  const std::string r = "\xEF\xBF\xBD";
  for (size_t len = 0; len <= 40; ++len) {
    const std::string a(len, 'a');
    const std::string xml = "<fs>\n"
                            "<f idx=\"11\" id=\"" + a + "\" nn=\"" + a + "\"/>\n"
                            "<f idx=\"12\" id=\"" + a + "&amp;z\" nn=\"" + a + "%41z\"/>\n"
                            "<f idx=\"13\" id=\"" + a + "\tz\" nn=\"" + a + "\xC3\xA9z\"/>\n"
                            "<f idx=\"14\" id=\"" + a + "\xFFz\" nn=\"" + a + "%C3z\"/>\n"
                            "<f idx=\"15\" id=\"" + a + "\xE5\xBC\xA0\" nn=\"%E5%BC%A0" + a + "\"/>\n"
                            "<f idx=\"16\" id=\"" + a + "\r\nz\" nn=\"" + a + "&#x5F20;\"/>\n"
                            "<f idx='17' id='" + a + "\"z' nn='" + a + "\n'/>\n"
                            "<f idx=\"" + std::string(len, '0') + "18\" id=\"" + a + "&#233;\" nn=\"" + a + "%FF\"/>\n"
                            "</fs>";
    const std::string expected = "11 " + a + " " + a +
                                 "|12 " + a + "&z " + a + "Az"
                                 "|13 " + a + " z " + a + "\xC3\xA9z"
                                 "|14 " + a + r + "z " + a + r + "z"
                                 "|15 " + a + "\xE5\xBC\xA0 \xE5\xBC\xA0" + a +
                                 "|16 " + a + " z " + a + "\xE5\xBC\xA0"
                                 "|17 " + a + "\"z " + a + " "
                                 "|18 " + a + "\xC3\xA9 " + a + r;
    const auto reply = MatchReplyReader::read(xml, 1);
    EXPECT_TRUE(reply.isXml) << len;
    EXPECT_EQ(usersOf(reply), expected) << len;
    // A "<" anywhere in a value, or a value still open at the end, makes the reply no XML.
    EXPECT_FALSE(MatchReplyReader::read("<fs><f idx=\"1\" id=\"" + a + "<z\"/></fs>", 1).isXml) << len;
    EXPECT_FALSE(MatchReplyReader::read("<fs><f idx=\"1\" nn=\"" + a + "<\"/></fs>", 1).isXml) << len;
    EXPECT_FALSE(MatchReplyReader::read("<fs><f idx=\"1\" id=\"" + a, 1).isXml) << len;
    EXPECT_FALSE(MatchReplyReader::read("<fs><f idx=\"1\" id=\"" + a + "\"", 1).isXml) << len;
  }
}

TEST(MatchReply, NicknameEscapesAreDecodedAsUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  const std::string x300(300, 'x');
  struct Case {
    std::string written, read;
  } cases[] = {
      {"", ""},
      {"Ann Lee", "Ann Lee"},
      {"%41%42", "AB"},
      {"%e5%bc%a0", "\xE5\xBC\xA0"},
      {"%E5%BC", r + r},
      {"%", "%"},
      {"%4", "%4"},
      {"a%4g", "a%4g"},
      {"a%", "a%"},
      {"%%41", "%A"},
      {"100%25", "100%"},
      {"%2541", "%41"},
      {"a+b", "a+b"},
      {"%00z", std::string("\0z", 2)},
      {"\xC3\xA9%20", "\xC3\xA9 "},
      {"\xFF", r},
      {"\xC3%A9", "\xC3\xA9"},
      {x300 + "%41", x300 + "A"},
      {x300 + "%FF", x300 + r},
      {x300 + "\xE5\xBC\xA0", x300 + "\xE5\xBC\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchReplyReader::unescapeNickname(c.written), c.read) << c.written;
}

class AddressBookTest : public page_test::PageTest<receive_test::ReceiveTest> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    Preference::writeStringWithVal("iso", std::string("cn"));
    DQTelephony::sharedTelephony().updateISO();
  }
  void TearDown() override {
    PageTest::TearDown();
    AddressBook::setSource({});
  }
  void writeFile(const std::string& text) {
    std::filesystem::create_directories(AddressBookProvider::filePath().parent_path());
    std::ofstream(AddressBookProvider::filePath(), std::ios::binary) << text;
  }
};

TEST_F(AddressBookTest, NumbersGoOutInInternationalFormWithOnlyDigitsAndPlus) {
  struct Case {
    const char* written;
    const char* sent;
  } cases[] = {
      {"13800138000", "+8613800138000"},
      {"+8613800138000", "+8613800138000"},
      {"+1 (555) 010-0001", "+15550100001"},
      {"138-0013-8000", "+8613800138000"},
      {"(138) 0013 8000", "+8613800138000"},
  };
  std::vector<std::string> cleaned;
  std::string joined;
  for (const auto& c : cases) {
    const std::string clean = AddressBookProvider::cleanNumber(c.written);
    EXPECT_EQ(XDContactListViewController::normalisedNumber(clean), c.sent) << c.written;
    cleaned.push_back(clean);
    joined += (joined.empty() ? "" : ",") + std::string(c.sent);
  }
  EXPECT_EQ(XDContactListViewController::addrField(cleaned), joined);
}

// Numbers as anything may hand them over (not cleaned first): those already international, or
// not all digits, keep their digits and "+" as written; the others get the country's prefix as
// the telephony's addPrefix gives it.
TEST_F(AddressBookTest, EveryNumberFormIsSentAsItsPrefixedDigitsAndPlus) {
  struct Case {
    const char* written;
    const char* sent;
  } cases[] = {
      {"", ""},
      {"+", "+"},
      {"++1", "++1"},
      {"+8613800138000", "+8613800138000"},
      {"+86 138-0013 8000", "+8613800138000"},
      {"+1a23", "+123"},
      {"abc", ""},
      {"138 0013 8000", "13800138000"},
      {"13800138000x", "13800138000"},
      {"13800138000", "+8613800138000"},
      {"1+2", nullptr},
      {"0013800138000", nullptr},
      {"013800138000", nullptr},
      {"5550100", nullptr},
  };
  std::vector<std::string> written;
  std::string joined;
  for (const auto& c : cases) {
    std::string sent;
    if (c.sent) {
      sent = c.sent;
    } else {
      for (char ch : DQTelephony::sharedTelephony().addPrefix(c.written))
        if ((ch >= '0' && ch <= '9') || ch == '+') sent += ch;
    }
    EXPECT_EQ(XDContactListViewController::normalisedNumber(c.written), sent) << c.written;
    written.emplace_back(c.written);
    joined += (joined.empty() ? "" : ",") + sent;
  }
  EXPECT_EQ(XDContactListViewController::addrField(written), joined);
}

TEST_F(AddressBookTest, TheFirstAskShowsTheAlertAndTheAnswerIsKept) {
  writeFile(VCardReader::writeCard("Ann", "138 0013 8000") + VCardReader::writeCard("Short", "12345") +
            VCardReader::writeCard("Bo", "+1 555 010 0001"));
  EXPECT_EQ(AddressBookProvider::access(), AddressBookProvider::Access::NotDetermined);
  EXPECT_FALSE(AddressBookProvider::getContactList());  // never asks
  std::optional<std::optional<std::vector<std::string>>> got;
  AddressBookProvider::getContactListMobileOnly(root.get(), [&](auto numbers) { got = numbers; });
  settle();
  EXPECT_FALSE(got);  // waiting for the person, the loop keeps running
  ASSERT_TRUE(driver.visibleAlert());
  ASSERT_TRUE(driver.chooseAlertAction("OK"));
  settle();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, (std::vector<std::string>{"13800138000", "+15550100001"}));
  EXPECT_EQ(AddressBookProvider::access(), AddressBookProvider::Access::Authorized);
  // Asked again: no alert.
  got.reset();
  AddressBookProvider::getContactListMobileOnly(root.get(), [&](auto numbers) { got = numbers; });
  settle();
  EXPECT_FALSE(driver.visibleAlert());
  ASSERT_TRUE(got && *got);
  // The whole list: sorted by name, one entry per number.
  auto list = AddressBookProvider::getContactList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (nlohmann::json{{"name", "Ann"}, {"phonenum", "13800138000"}}));
  EXPECT_EQ((*list)[1]["name"], "Bo");
  // The service's name look-up sees the file.
  EXPECT_EQ(AddressBook::getContactName("8613800138000"), std::optional<std::string>("Ann"));
}

TEST_F(AddressBookTest, ARefusalSendsNothingAndEndsTheOverlayWithTheEmptyText) {
  writeFile(VCardReader::writeCard("Ann", "13800138000"));
  auto page = std::make_shared<XDContactListViewController>();
  nav->pushViewController(page, false);
  settle();
  EXPECT_TRUE(ProgressOverlay::overlayOn(nav->view().get()));
  ASSERT_TRUE(driver.chooseAlertAction("Don't Allow"));
  settle();
  EXPECT_EQ(page->outcome(), "refused");
  EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
  EXPECT_FALSE(page->label().hidden());
  EXPECT_TRUE(page->tableView().hidden());
  EXPECT_EQ(AddressBookProvider::access(), AddressBookProvider::Access::Denied);
}

TEST_F(AddressBookTest, TheDemoAccountSkipsTheAddressBook) {
  writeFile(VCardReader::writeCard("Ann", "13800138000"));
  Preference::writeStringWithVal("myUsername", platform::Config::current()->demoAccountName());
  auto page = std::make_shared<XDContactListViewController>();
  nav->pushViewController(page, false);
  settle();
  EXPECT_FALSE(driver.visibleAlert());
  EXPECT_EQ(page->outcome(), "demo");
  EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
  EXPECT_TRUE(driver.exists("No contacts use Zuna yet"));
  EXPECT_EQ(AddressBookProvider::access(), AddressBookProvider::Access::NotDetermined);
}

TEST_F(AddressBookTest, AReplyThatIsNotAUserListShowsTheEmptyText) {
  auto page = std::make_shared<XDContactListViewController>();
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  nav->pushViewController(page, false);
  settle();
  page->handleDataArray("<html>oops</html>");
  EXPECT_EQ(page->outcome(), "matched");
  EXPECT_TRUE(page->dataArray().empty());
  EXPECT_FALSE(page->label().hidden());
  EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
}

TEST_F(AddressBookTest, TheIndexedListFilesByKeyAndHandsBackThePick) {
  writeFile(VCardReader::writeCard("bob", "1") + VCardReader::writeCard("张伟", "2") +
            VCardReader::writeCard("Émile", "3") + VCardReader::writeCard("Anna", "4") +
            VCardReader::writeCard("9lives", "5"));
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  std::vector<std::string> picked;
  auto page = std::make_shared<CRContactsController>();
  page->setBookblock([&](const std::string& n) { picked.push_back(n); });
  nav->pushViewController(page, false);
  settle();
  EXPECT_EQ(page->keyArray(), (std::vector<std::string>{"9", "A", "B", "E", "Z"}));
  ASSERT_EQ(page->dataArray().size(), 5u);
  EXPECT_EQ(page->dataArray()[4][0].name, "张伟");
  EXPECT_EQ(page->dataArray()[4][0].realName, "zhang伟");
  ASSERT_TRUE(driver.selectRow("addressBookList", {1, 0}));
  settle();
  EXPECT_EQ(picked, std::vector<std::string>{"4"});
  EXPECT_EQ(nav->topViewController(), root);
  // A pick on the search results ends the search, closes the page, then hands the number back.
  auto again = std::make_shared<CRContactsController>();
  again->setBookblock([&](const std::string& n) {
    EXPECT_FALSE(again->searchController()->isActive());
    picked.push_back(n);
  });
  nav->pushViewController(again, false);
  settle();
  ASSERT_TRUE(driver.type("contactsSearch", "MIL"));
  settle();
  ASSERT_EQ(again->resultController()->results().size(), 1u);
  again->resultController()->tableViewDidSelectRowAtIndexPath(*std::dynamic_pointer_cast<ui::TableView>(again->view()), {0, 0});
  settle();
  EXPECT_EQ(picked, (std::vector<std::string>{"4", "3"}));
  EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(AddressBookTest, ThePopoverListIsSortedByNameAndHandsBackThePick) {
  writeFile(VCardReader::writeCard("carl", "3") + VCardReader::writeCard("Anna", "1") + VCardReader::writeCard("bo", "2"));
  std::string picked;
  auto popover = std::make_shared<AddressPopoverViewController>();
  popover->setDis([&](const std::string& n) { picked = n; });
  popover->loadViewIfNeeded();
  EXPECT_TRUE(popover->addressList().empty());  // no access yet: empty
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  popover->getAddressList();
  ASSERT_EQ(popover->addressList().size(), 3u);
  EXPECT_EQ(popover->addressList()[0]["name"], "Anna");
  EXPECT_EQ(popover->addressList()[1]["name"], "bo");
  EXPECT_EQ(popover->addressList()[2]["name"], "carl");
  auto table = std::dynamic_pointer_cast<ui::TableView>(popover->view());
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->tapRowAtIndexPath({0, 1}));
  EXPECT_EQ(picked, "2");
}

}  // namespace
