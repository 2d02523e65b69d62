// Media descriptions, operations, transports and SIP addresses of the signalling layer.
#include <gtest/gtest.h>
#include <osipparser2/sdp_message.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core_test_support.h"
#include "kwvoip/core/sig_address.h"
#include "kwvoip/core/sig_data.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/rtp/payload.h"

using coretest::Payload;
using coretest::SetStream;

namespace {

// Builds one audio stream per entry of dirs, in order, with nstreams serving as both the index and
// the count. An empty list gives a description without streams. The caller releases the result
// with sig_media_desc_unref.
SigMediaDesc* WithDirs(std::initializer_list<int> dirs) {
  SigMediaDesc* md = sig_media_desc_new();
  for (int d : dirs) SetStream(&md->streams[md->nstreams++], SigAudio, "192.0.2.1", 7076, {Payload("PCMU", 8000, 0)}, d);
  return md;
}

}  // namespace

TEST(MediaDesc, HasDirNeedsOneStreamWithTheDirectionAndTheRestInactive) {
  // SendOnly with Inactive passes, but SendOnly with SendRecv fails, since the second stream is
  // neither the asked direction nor inactive. Without streams nothing can match, so the empty row
  // is false. Inactive can itself be asked for.
  struct Case {
    std::initializer_list<int> dirs;
    int asked;
    bool expected;
  } cases[] = {
      {{SigDirectionInactive, SigDirectionInactive}, SigDirectionSendOnly, false},
      {{SigDirectionSendOnly, SigDirectionInactive}, SigDirectionSendOnly, true},
      {{SigDirectionSendOnly, SigDirectionSendOnly}, SigDirectionSendOnly, true},
      {{SigDirectionSendOnly, SigDirectionSendRecv}, SigDirectionSendOnly, false},
      {{}, SigDirectionSendOnly, false},
      {{SigDirectionInactive}, SigDirectionInactive, true},
      {{SigDirectionRecvOnly}, SigDirectionRecvOnly, true},
  };
  for (const Case& c : cases) {
    SigMediaDesc* md = WithDirs(c.dirs);
    EXPECT_EQ(sig_media_desc_has_dir(md, c.asked), c.expected) << c.dirs.size() << " streams, asked " << c.asked;
    sig_media_desc_unref(md);
  }
}

TEST(MediaDesc, EqualComparesStreamsAndPayloadListsPairwise) {
  // Each call allocates its own payloads, so changing one description can't alter the one it is
  // compared with.
  auto make = [] {
    SigMediaDesc* md = sig_media_desc_new();
    strcpy(md->addr, "192.0.2.1");
    md->nstreams = 1;
    SetStream(&md->streams[0], SigAudio, "192.0.2.1", 7076, {Payload("PCMU", 8000, 0), Payload("PCMA", 8000, 8)});
    return md;
  };
  // Each row applies one change to a fresh copy. A payload number changed from 0 to 96 still
  // compares equal, because the codec is the same and only its number differs; the other real
  // changes must each break equality.
  struct Case {
    const char* name;
    void (*change)(SigMediaDesc*);
    bool equal;
  } cases[] = {
      {"same", [](SigMediaDesc*) {}, true},
      {"other payload number only", [](SigMediaDesc* m) { sig_payload_set_number(static_cast<payload_desc*>(m->streams[0].payloads->data), 96); }, true},
      {"shorter list",
       [](SigMediaDesc* m) {
         // The payload is freed separately because removing the link releases just the list node.
         // The returned head is stored back, as removing a link can change it.
         MSList* last = m->streams[0].payloads->next;
         payload_desc_free(static_cast<payload_desc*>(last->data));
         m->streams[0].payloads = ms_list_remove_link(m->streams[0].payloads, last);
       },
       false},
      {"longer list", [](SigMediaDesc* m) { m->streams[0].payloads = ms_list_append(m->streams[0].payloads, Payload("G722", 8000, 9)); }, false},
      {"channels", [](SigMediaDesc* m) { static_cast<payload_desc*>(m->streams[0].payloads->data)->channels = 2; }, false},
      {"port", [](SigMediaDesc* m) { m->streams[0].port = 7078; }, false},
      {"ptime", [](SigMediaDesc* m) { m->streams[0].ptime = 20; }, false},
      {"direction", [](SigMediaDesc* m) { m->streams[0].dir = SigDirectionSendOnly; }, false},
      {"address", [](SigMediaDesc* m) { strcpy(m->addr, "192.0.2.2"); }, false},
      {"bandwidth", [](SigMediaDesc* m) { m->bandwidth = 64; }, false},
      {"stream count", [](SigMediaDesc* m) { m->nstreams = 2; }, false},
  };
  for (const Case& c : cases) {
    SigMediaDesc* a = make();
    SigMediaDesc* b = make();
    c.change(b);
    // Both argument orders are checked because the lists can differ in length: whichever side runs
    // out first, the comparison must notice the remaining entry on the other.
    EXPECT_EQ(sig_media_desc_equal(a, b), c.equal) << c.name;
    EXPECT_EQ(sig_media_desc_equal(b, a), c.equal) << c.name;
    sig_media_desc_unref(a);
    sig_media_desc_unref(b);
  }
}

TEST(MediaDesc, FindStreamAndEmptiness) {
  SigMediaDesc* md = WithDirs({SigDirectionSendRecv, SigDirectionSendRecv});
  md->streams[1].type = SigVideo;
  // The result points into md->streams, not to a copy, so it is valid only while md lives.
  EXPECT_EQ(sig_media_desc_find_stream(md, SigProtoRtpAvp, SigVideo), &md->streams[1]);
  // An audio stream exists, but with another protocol; type and protocol must both match.
  EXPECT_EQ(sig_media_desc_find_stream(md, SigProtoRtpSavp, SigAudio), nullptr);
  EXPECT_FALSE(sig_media_desc_is_empty(md));
  // Both streams are still counted in nstreams, so emptiness depends on the ports: a description
  // whose streams all have port 0 is empty.
  md->streams[0].port = md->streams[1].port = 0;
  EXPECT_TRUE(sig_media_desc_is_empty(md));
  sig_media_desc_unref(md);
}

TEST(MediaDesc, ReferencesAndTheSharedIceDescriptionHaveOneOwner) {
  SigMediaDesc* local = WithDirs({SigDirectionSendRecv});
  auto* ice = new ICEDesc();
  ice->comp_cnt = 1;
  // The last argument decides ownership. local takes ice with true, while final_md below only
  // borrows the same pointer with false.
  sig_media_desc_set_ice_desc(local, ice, true);
  SigMediaDesc* final_md = sig_media_desc_new();
  sig_media_desc_set_ice_desc(final_md, ice, false);
  sig_media_desc_ref(local);
  // A new description starts with one reference, so one extra ref makes 2, and the unref below
  // brings it back to 1 without freeing anything.
  EXPECT_EQ(local->refcount, 2);
  sig_media_desc_unref(local);
  sig_media_desc_unref(final_md);  // must not free the shared description
  // Reads the description after its borrower is gone; had final_md freed it, ASan would report a
  // use after free here.
  EXPECT_EQ(local->ice_desc->comp_cnt, 1);
  // Replacing an owned description frees the old one; setting the same one keeps it.
  sig_media_desc_set_ice_desc(local, local->ice_desc, true);
  // From here on, ice is a dangling pointer, since the description it named was owned and has been
  // replaced.
  sig_media_desc_set_ice_desc(local, new ICEDesc(), true);
  sig_media_desc_unref(local);  // frees the payloads and the owned description (ASan checks both)
  sig_media_desc_unref(nullptr);
}

TEST(MediaDesc, AddressFieldsNeverHoldACutText) {
  char field[SIG_ADDRESS_MAX + 1];
  std::string a63(63, 'a');
  EXPECT_EQ(sig_copy_address(field, a63.c_str()), 0);
  EXPECT_EQ(std::string(field), a63);
  // 63 characters fit and 64 are refused. The refusal also clears the field, so the earlier
  // address doesn't stay behind and look like the new one.
  EXPECT_EQ(sig_copy_address(field, (a63 + "b").c_str()), -1);
  EXPECT_STREQ(field, "");
  // A null source counts as success and gives an empty field, unlike a text that is too long,
  // which returns -1.
  EXPECT_EQ(sig_copy_address(field, nullptr), 0);
  EXPECT_STREQ(field, "");
}

TEST(Operations, NewSetGetAndRelease) {
  // No object lives at this address. The op may only store the pointer and hand it back; following
  // it would crash the test.
  auto* layer = reinterpret_cast<sip_signalling_layer*>(0x1);
  SigOp* op = sig_op_new(layer);
  EXPECT_EQ(sig_op_get_layer(op), layer);
  // The ids start at -1, so 0 can't be mistaken for an id that was never set.
  EXPECT_EQ(op->cid, -1);
  EXPECT_EQ(op->did, -1);
  EXPECT_EQ(op->tid, -1);
  EXPECT_EQ(op->rid, -1);
  EXPECT_EQ(op->sid, -1);
  EXPECT_EQ(op->nid, -1);
  EXPECT_EQ(op->sdp_offering, 1);
  EXPECT_EQ(sig_op_get_route(op), nullptr);
  EXPECT_FALSE(sig_op_auto_answer_asked(op));
  std::string route = "sip:proxy.example;lr";
  sig_op_set_route(op, route.c_str());
  route[0] = 'X';  // the op keeps its own copy
  EXPECT_STREQ(sig_op_get_route(op), "sip:proxy.example;lr");
  // The proxy getter returns the route text although no proxy was set separately.
  EXPECT_STREQ(sig_op_get_proxy(op), "sip:proxy.example;lr");
  sig_op_set_contact(op, "<sip:me@192.0.2.1>");
  sig_op_set_from(op, "<sip:me@example.org>");
  sig_op_set_to(op, "<sip:you@example.org>");
  sig_op_set_origin(op, "sip:192.0.2.9:5060");
  // Setting null clears a stored text instead of leaving the old one.
  sig_op_set_to(op, nullptr);
  EXPECT_EQ(sig_op_get_to(op), nullptr);
  EXPECT_STREQ(sig_op_get_origin(op), "sip:192.0.2.9:5060");
  int user = 0;
  // This points to a local variable, so the op must not free it on release, unlike the parts
  // assigned below.
  sig_op_set_user_pointer(op, &user);
  EXPECT_EQ(sig_op_get_user_pointer(op), &user);
  // Owned parts are all freed by the release (ASan reports any leak).
  op->local_media = sig_media_desc_new();
  op->remote_media = WithDirs({SigDirectionSendRecv});
  op->final_media = sig_media_desc_new();
  sdp_message_init(&op->sdp_answer);
  // The op takes over these strings and frees them, so they must come from the heap; a literal
  // here would break the release.
  op->replaces = strdup("abc;to-tag=1;from-tag=2");
  op->call_id = strdup("1234@host");
  op->auth_info = sig_auth_info_new("me", "", "secret", "example.org");
  // The clone has its own storage: freeing it leaves op->auth_info intact for the release to free.
  SigAuthInfo* copy = sig_auth_info_clone(op->auth_info);
  EXPECT_STREQ(copy->password, "secret");
  sig_auth_info_free(copy);
  sig_op_release(op);
  sig_op_release(nullptr);
}

TEST(Transports, TextsBothWays) {
  struct Case {
    int value;
    const char* text;
  } cases[] = {{SigTransportUDP, "udp"}, {SigTransportTCP, "tcp"}, {SigTransportTLS, "tls"}, {SigTransportDTLS, "dtls"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(sig_transport_to_string(c.value), c.text);
    EXPECT_EQ(sig_transport_from_string(c.text), c.value);
  }
  // A value outside the table gives nullptr, not a default text, so callers must check before
  // using the result.
  EXPECT_EQ(sig_transport_to_string(4), nullptr);
  EXPECT_EQ(sig_transport_to_string(-1), nullptr);
  // Matching ignores case.
  EXPECT_EQ(sig_transport_from_string("TLS"), SigTransportTLS);
  EXPECT_EQ(sig_transport_from_string("Dtls"), SigTransportDTLS);
  // Unknown, empty and null texts all fall back to UDP, so the result alone doesn't show whether
  // "udp" was really given.
  EXPECT_EQ(sig_transport_from_string("sctp"), SigTransportUDP);
  EXPECT_EQ(sig_transport_from_string(""), SigTransportUDP);
  EXPECT_EQ(sig_transport_from_string(nullptr), SigTransportUDP);
}

namespace {

std::string Printed(const SipAddress* a) {
  char* s = sig_address_to_string(a);
  std::string out = s ? s : "<none>";
  free(s);
  return out;
}

// Gives the bare URI, without the angle brackets that Printed shows.
std::string UriPrinted(const SipAddress* a) {
  char* s = sig_address_uri_to_string(a);
  std::string out = s ? s : "<none>";
  free(s);
  return out;
}

// Makes a null getter result comparable as a std::string, which can't be built from a null
// pointer, and keeps it distinct from "".
std::string Or(const char* s) { return s ? s : "<none>"; }

}  // namespace

TEST(Addresses, ParseAndPrint) {
  // An absent port has no text, yet its number reads as the default 5060. An IPv6 host is returned
  // without brackets and printed with them. Printing also normalises: a display name gains quotes
  // and a bare URI gains angle brackets.
  struct Case {
    const char* text;
    const char* display;
    const char* user;
    const char* host;
    const char* port;
    int port_number;
    const char* printed;
  } cases[] = {
      {"\"Front Desk\" <sip:100@host>", "Front Desk", "100", "host", "<none>", 5060, "\"Front Desk\" <sip:100@host>"},
      {"sip:alice@example.org:5070", "<none>", "alice", "example.org", "5070", 5070, "<sip:alice@example.org:5070>"},
      {"Bob <sip:bob@[2001:db8::1]:5061;transport=tls>;tag=77", "Bob", "bob", "2001:db8::1", "5061", 5061,
       "\"Bob\" <sip:bob@[2001:db8::1]:5061;transport=tls>;tag=77"},
      {"Plain Name <sip:x@h>", "Plain Name", "x", "h", "<none>", 5060, "\"Plain Name\" <sip:x@h>"},
  };
  for (const Case& c : cases) {
    SipAddress* a = sig_address_parse(c.text);
    ASSERT_NE(a, nullptr) << c.text;
    EXPECT_EQ(Or(sig_address_get_display_name(a)), c.display) << c.text;
    EXPECT_EQ(Or(sig_address_get_username(a)), c.user) << c.text;
    EXPECT_EQ(Or(sig_address_get_host(a)), c.host) << c.text;
    EXPECT_EQ(Or(sig_address_get_port_text(a)), c.port) << c.text;
    EXPECT_EQ(sig_address_get_port(a), c.port_number) << c.text;
    EXPECT_EQ(Or(sig_address_get_scheme(a)), "sip") << c.text;
    EXPECT_EQ(Printed(a), c.printed) << c.text;
    SipAddress* copy = sig_address_clone(a);
    EXPECT_EQ(Printed(copy), c.printed) << c.text;
    sig_address_free(copy);
    sig_address_free(a);
  }
  // Malformed and null input both give nullptr, so a caller has to test the result before using
  // it.
  EXPECT_EQ(sig_address_parse("not an address <"), nullptr);
  EXPECT_EQ(sig_address_parse(nullptr), nullptr);
}

TEST(Addresses, SettersCleaningAndTransport) {
  SipAddress* a = sig_address_parse("\"Desk\" <sip:100@host:5062;transport=tcp;user=phone>;tag=9");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(sig_address_get_transport(a), SigTransportTCP);
  // Setting the default port removes the port text, so 5062 disappears instead of becoming
  // ":5060", while the number still reads 5060.
  sig_address_set_port(a, 5060);
  EXPECT_EQ(sig_address_get_port_text(a), nullptr);
  EXPECT_EQ(sig_address_get_port(a), 5060);
  sig_address_set_port(a, 5080);
  EXPECT_STREQ(sig_address_get_port_text(a), "5080");
  // An empty display name removes the name, so the getter returns null and no empty quotes are
  // printed.
  sig_address_set_display_name(a, "");
  EXPECT_EQ(sig_address_get_display_name(a), nullptr);
  sig_address_set_transport(a, SigTransportTLS);
  EXPECT_EQ(sig_address_get_transport(a), SigTransportTLS);
  // A null value adds a parameter without "=", printed as ";lr".
  sig_address_set_param(a, "lr", nullptr);
  // The transport changed in place, from tcp to tls ahead of user, and lr went to the end. The tag
  // belongs to the header, not the URI, so it stays outside the brackets.
  EXPECT_EQ(Printed(a), "<sip:100@host:5080;transport=tls;user=phone;lr>;tag=9");
  // Cleaning drops the URI parameters and the tag but keeps user, host and port 5080. With the
  // transport parameter gone, the transport reads as UDP.
  sig_address_clean(a);
  EXPECT_EQ(Printed(a), "<sip:100@host:5080>");
  EXPECT_EQ(sig_address_get_transport(a), SigTransportUDP);
  // Null removes the user together with its "@", and a null port text removes ":5080", which
  // leaves just scheme and host.
  sig_address_set_username(a, nullptr);
  sig_address_set_host(a, "example.org");
  sig_address_set_port_text(a, nullptr);
  EXPECT_EQ(UriPrinted(a), "sip:example.org");
  sig_address_free(a);
}
