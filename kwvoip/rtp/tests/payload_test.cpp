// Payload descriptions and profiles, fmtp lookup and Base64.
#include "kwvoip/rtp/payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kwvoip/rtp/rtp_port.h"

namespace {

// Payload lookups are checked through literal tables and short scenarios: a table row holds the
// input and expected result of one call, and a loop replays the rows, printing the text of a
// failing one. The profile and description tests mix heap clones with static descriptions such as
// payload_type_pcmu8000, so they also pin down which of the two a setter or a free may change.
struct FmtpCase {
  const char* fmtp;
  const char* name;
  size_t size;
  int found;
  const char* value;
};

TEST(RtpFmtp, FindsValuesAsTheCodecsExpect) {
  const FmtpCase cases[] = {
      {"mode-set=0,2,5,7;octet-align=1", "octet-align", 64, 1, "1"},
      {"mode-set=0,2,5,7;octet-align=1", "mode", 64, 1, "0,2,5,7"},  // substring match
      {"profile-level-id=42e01f;packetization-mode=1", "packetization-mode", 64, 1, "1"},
      {"VGA=1;HD=1", "HD", 64, 1, "1"},
      {"newv=1", "newv", 64, 1, "1"},
      {"useinbandfec=1", "maxplaybackrate", 64, 0, ""},
      {"sprop=abcdef", "sprop", 4, 1, "abc"},  // cut to size - 1 and still found
      {"novalue;x", "novalue", 64, 0, ""},
      {"", "x", 64, 0, ""},
  };
  for (const auto& c : cases) {
    char buf[64];
    // The fill leaves no terminator in buf, so the string check passes only if fmtp_find_value
    // writes one itself, also on the rows where nothing is found and "" is expected.
    memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(fmtp_find_value(c.fmtp, c.name, buf, c.size), c.found) << c.fmtp << " / " << c.name;
    EXPECT_STREQ(buf, c.value) << c.fmtp << " / " << c.name;
  }
  // With a null buffer of size 0 there is no room even for a terminator, so the call has to return
  // 0 without writing.
  EXPECT_EQ(fmtp_find_value(nullptr, "x", nullptr, 0), 0);
}

struct B64Case {
  const char* text;
  unsigned flags;
  int rc;
  std::string out;
};

TEST(RtpBase64, DecodesGroupsAndHonoursTheRejectFlags) {
  const B64Case cases[] = {
      {"aGk=", 0, 0, "hi"},
      {"aGk", 0, 0, ""},                // incomplete group
      {"aG k=", 0, 0, "hi"},            // blank skipped
      {"aG k=", 0x200, 3, ""},          // blank rejected
      {"aG*k=", 0, 0, "hi"},            // other skipped
      {"aG*k=", 0x100, 3, ""},          // other rejected
      {"aGk=\r\n", 0x300, 0, "hi"},     // CR and LF always skipped
      {"aA==", 0, 0, "h"},              // two padding characters: one byte
      {"aGVsbG8=", 0, 0, "hello"},
      {"Z2Fy", 0, 0, "gar"},
      {"aA==aGk=", 0, 0, "h"},          // padding ends the decoding
  };
  for (const auto& c : cases) {
    uint8_t out[64];
    // A non-null bad and an rc of -1 are values the checks below do not accept, so a call that
    // forgot to write either output would fail.
    const char* bad = reinterpret_cast<const char*>(1);
    int rc = -1;
    size_t n = b64_decode_(c.text, strlen(c.text), out, sizeof(out), c.flags, &bad, &rc);
    EXPECT_EQ(rc, c.rc) << c.text;
    // The text is built from the returned count, not from a terminator, so a rejected row must
    // also return 0 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.out) << c.text;
    if (rc == 3) {
      EXPECT_NE(bad, nullptr);
    } else {
      EXPECT_EQ(bad, nullptr);
    }
  }
  uint8_t small[2];
  const char* bad;
  int rc;
  // The size query counts a whole group of four characters as 3 bytes and takes nothing off for
  // padding, although "aGk=" decodes to 2.
  EXPECT_EQ(b64_decode_("aGk=", 4, nullptr, 0, 0, &bad, &rc), 3u);  // size query
  // Two bytes would hold "hi", yet the call gives 0 and rc 1: the buffer must have room for the 3
  // bytes that the size query reports.
  EXPECT_EQ(b64_decode_("aGk=", 4, small, sizeof(small), 0, &bad, &rc), 0u);
  EXPECT_EQ(rc, 1);
  uint8_t out[8];
  EXPECT_EQ(b64_decode_buffer("aGk=", 4, out, sizeof(out)), 2u);
}

TEST(RtpProfile, FindsByMimeCaseInsensitiveLowestNumberWins) {
  payload_profile* p = payload_profile_new("test");
  // 115 is set before 111, so the expected 111 shows that the lowest number wins and not the first
  // one stored.
  payload_profile_set(p, 115, payload_desc_clone(&payload_type_opus16000));
  payload_profile_set(p, 111, payload_desc_clone(&payload_type_opus48000));
  payload_profile_set(p, 0, &payload_type_pcmu8000);
  payload_profile_set(p, 128, &payload_type_pcma8000);  // ignored
  payload_profile_set(p, -1, &payload_type_pcma8000);   // ignored
  EXPECT_EQ(payload_profile_find_number(p, "OPUS"), 111);
  EXPECT_EQ(payload_profile_find_by_mime(p, "pcmu"), &payload_type_pcmu8000);
  // Besides giving the not-found result, -1 shows that the two out-of-range calls stored PCMA
  // nowhere in the table.
  EXPECT_EQ(payload_profile_find_number(p, "PCMA"), -1);
  EXPECT_EQ(payload_profile_get(p, 128), nullptr);
  EXPECT_EQ(payload_profile_get(p, -5), nullptr);
  payload_profile_set_name(p, "renamed");
  EXPECT_STREQ(p->name, "renamed");
  payload_profile_free(p);  // frees the clones, leaves the static PCMU alone
  EXPECT_STREQ(payload_type_pcmu8000.mime_type, "PCMU");
  EXPECT_EQ(payload_type_pcmu8000.flags, 0);
}

TEST(RtpPayloadDesc, FmtpSettersWorkOnlyOnAllocatedDescriptions) {
  // The static description lacks PAYLOAD_DESC_ALLOCATED, and the setter must leave it as it is.
  payload_desc_set_send_fmtp(&payload_type_amr, "mode-set=7");
  EXPECT_EQ(payload_type_amr.send_fmtp, nullptr);
  payload_desc* d = payload_desc_clone(&payload_type_amr);
  // The clone needs its own copy of the string, or freeing the clone would touch the static
  // description's text.
  EXPECT_NE(d->mime_type, payload_type_amr.mime_type);
  EXPECT_TRUE(d->flags & PAYLOAD_DESC_ALLOCATED);
  payload_desc_append_send_fmtp(d, "octet-align=1");
  EXPECT_STREQ(d->send_fmtp, "octet-align=1");
  payload_desc_append_send_fmtp(d, "mode-set=7");
  EXPECT_STREQ(d->send_fmtp, "octet-align=1;mode-set=7");
  payload_desc_set_recv_fmtp(d, "newv=1");
  EXPECT_STREQ(d->recv_fmtp, "newv=1");
  payload_desc_set_recv_fmtp(d, nullptr);
  EXPECT_EQ(d->recv_fmtp, nullptr);
  payload_desc_free(d);
  payload_desc* n = payload_desc_new();
  EXPECT_EQ(n->flags, PAYLOAD_DESC_ALLOCATED);
  payload_desc_free(n);
}

TEST(RtpProfile, AvProfileInitHoldsOnlyTheH264Template) {
  payload_profile* p = payload_profile_new("AV profile");
  // Slot 0 is filled first so that the loop below proves that av_profile_init empties old entries
  // and does not merely add to them.
  payload_profile_set(p, 0, &payload_type_pcmu8000);
  av_profile_init(p);
  for (int i = 0; i < RTP_PROFILE_MAX_PAYLOADS; ++i) {
    if (i == 102) {
      EXPECT_EQ(p->payload[i], &payload_type_h264);
    } else {
      EXPECT_EQ(p->payload[i], nullptr) << i;
    }
  }
  payload_profile_free(p);
}

}  // namespace
