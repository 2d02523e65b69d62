// The context: listening, options, identifiers, events and the trace bridge.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_rtp_services.h"
#include "sipua_test_support.h"

using sipua_test::ParseMessage;
using sipua_test::StartedAgent;

TEST(SipuaContext, SecondListenIsRefusedAndSecureUdpHasNoTransport) {
  StartedAgent agent;
  EXPECT_GT(agent.port(), 0);
  // The agent is listening already, so this call is refused for the state it is in. The checks
  // after it show that the refusal leaves the first transport in place.
  EXPECT_EQ(sipua_transport_listen(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0), SIPUA_WRONG_STATE);
  EXPECT_EQ(sipua_ctx.transport, &sipua_udp);
  EXPECT_STREQ(sipua_ctx.transport_name, "UDP");
}

TEST(SipuaContext, SecureUdpAndOverlongInterfaceAreRefused) {
  // No transport is open yet, so the two refusals below come from the arguments and not from the
  // state.
  ASSERT_EQ(sipua_context_init(), 0);
  EXPECT_EQ(sipua_transport_listen(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 1), SIPUA_BADPARAMETER);
  // A well-formed IPv6 address of 39 characters, refused for its length.
  EXPECT_EQ(sipua_transport_listen(IPPROTO_UDP, "0000:0000:0000:0000:0000:0000:0000:0001", 0, AF_INET, 0), SIPUA_BADPARAMETER);
  // A refused listen must leave no half-chosen transport behind.
  EXPECT_EQ(sipua_ctx.transport, nullptr);
  sipua_context_quit();
  sipua_context_quit();  // a second quit only logs
  EXPECT_EQ(sipua_ctx.stop, -1);
}

TEST(SipuaContext, IdentifierPassWrapsAtTheLimitAndKeepsGivenIdentifiers) {
  ASSERT_EQ(sipua_context_init(), 0);
  sipua_call *a = nullptr;
  sipua_call *b = nullptr;
  ASSERT_EQ(sipua_call_init(&a), 0);
  ASSERT_EQ(sipua_call_init(&b), 0);
  // Only a is in the list for the first pass. b joins later, so that it is numbered after the
  // counter has reached its limit.
  sipua_list_add_head(sipua_ctx.calls, a);
  // a takes 32766 and the counter moves on to 32767, which is where the next pass starts over.
  sipua_ids_counter_set(32766);
  sipua_ids_update();
  EXPECT_EQ(a->id, 32766);
  sipua_list_add_head(sipua_ctx.calls, b);
  sipua_ids_update();  // starts at 32767: restarts at 1
  EXPECT_EQ(b->id, 1);
  EXPECT_EQ(a->id, 32766);
  sipua_context_quit();
}

namespace {

// A dialog as a 200 answer to our INVITE makes it.
sipua_dialog *DialogFromAnswer(const std::string &call_id) {
  // We sent the INVITE, so the From tag is ours and the To tag the peer's. The Call-ID also goes
  // into the branch, which keeps the dialogs of one test apart.
  std::string text = "SIP/2.0 200 OK\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-" + call_id + "\r\n"
                     "From: <sip:a@127.0.0.1>;tag=local\r\n"
                     "To: <sip:b@127.0.0.1>;tag=remote\r\n"
                     "Call-ID: " + call_id + "\r\n"
                     "CSeq: 1 INVITE\r\n"
                     "Contact: <sip:b@127.0.0.1:5070>\r\n"
                     "Content-Length: 0\r\n\r\n";
  osip_message_t *ok = ParseMessage(text);
  sipua_dialog *d = nullptr;
  // gtest's ASSERT macros need a function returning void, so this can only be an EXPECT. After a
  // failure the caller's own check for null stops the test.
  EXPECT_EQ(sipua_dialog_new_as_uac(&d, ok), 0);
  osip_message_free(ok);
  return d;
}

}  // namespace

// An update touches only the record it is given: its dialogs get identifiers, an ended dialog
// gets -1, and another call (with or without identifiers) stays as it was.
TEST(SipuaContext, IdentifierUpdateTouchesOnlyTheGivenRecordAndResetsEndedDialogs) {
  ASSERT_EQ(sipua_context_init(), 0);
  sipua_call *touched = nullptr;
  sipua_call *other = nullptr;
  sipua_call *fresh = nullptr;
  for (sipua_call **c : {&touched, &other, &fresh}) {
    ASSERT_EQ(sipua_call_init(c), 0);
    sipua_list_add_head(sipua_ctx.calls, *c);
  }
  sipua_dialog *ending = DialogFromAnswer("ending");
  sipua_dialog *staying = DialogFromAnswer("staying");
  sipua_dialog *others = DialogFromAnswer("others");
  ASSERT_TRUE(ending != nullptr && staying != nullptr && others != nullptr);
  EXPECT_EQ(ending->id, -1);
  // Each insert goes to the head, so staying ends up before ending and is numbered first.
  sipua_list_add_head(touched->dialogs, ending);
  sipua_list_add_head(touched->dialogs, staying);
  sipua_list_add_head(other->dialogs, others);
  // From 100 on, other and its dialog take 100 and 101, then touched and its two dialogs take 102
  // to 104, which leaves the counter at 105.
  sipua_ids_counter_set(100);
  sipua_ids_update(other);
  EXPECT_EQ(other->id, 100);
  EXPECT_EQ(others->id, 101);
  sipua_ids_update(touched);
  EXPECT_EQ(touched->id, 102);
  EXPECT_EQ(staying->id, 103);  // the list's head first
  EXPECT_EQ(ending->id, 104);
  EXPECT_LT(fresh->id, 1);  // not touched yet

  // A record whose osip dialog is null counts as ended. The pointer is cleared right after the
  // free, so nothing can use the released dialog.
  osip_dialog_free(ending->dialog);
  ending->dialog = nullptr;
  osip_dialog_free(others->dialog);
  others->dialog = nullptr;
  sipua_ids_update(touched);
  EXPECT_EQ(ending->id, -1);
  EXPECT_EQ(staying->id, 103);
  EXPECT_EQ(touched->id, 102);
  EXPECT_EQ(others->id, 101);  // ended too, but its call was not touched
  EXPECT_LT(fresh->id, 1);
  // Still 105: resetting an identifier and keeping the existing ones uses up no new number.
  EXPECT_EQ(sipua_ids_counter(), 105);

  sipua_ids_update();  // the pass over every record catches up
  EXPECT_EQ(others->id, -1);
  EXPECT_EQ(fresh->id, 105);
  sipua_context_quit();
}

TEST(SipuaContext, RegistrationIdentifiersWrapAndLinesDiffer) {
  ASSERT_EQ(sipua_context_init(), 0);
  // The number is raised before it is given out: 32766 becomes 32767 for r1, and r2 wraps to 1.
  // Unlike the identifier pass for calls, this counter does hand out 32767.
  sipua_registration_counter_set(32766);
  sipua_registration *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
  ASSERT_EQ(sipua_registration_init(&r1, "sip:a@example.org", "sip:example.org", nullptr), 0);
  ASSERT_EQ(sipua_registration_init(&r2, "sip:a@example.org", "sip:example.org", nullptr), 0);
  ASSERT_EQ(sipua_registration_init(&r3, "sip:a@example.org", "sip:example.org", nullptr), 0);
  EXPECT_EQ(r1->id, 32767);
  EXPECT_EQ(r2->id, 1);
  EXPECT_EQ(strlen(r1->line), 15u);
  // The three registrations are for the same account, so the line cannot be derived from the
  // address alone.
  EXPECT_STRNE(r1->line, r2->line);
  for (auto *r : {r1, r2, r3}) sipua_registration_free(r);
  sipua_context_quit();
}

TEST(SipuaContext, DnsCacheAndAccountOptions) {
  ASSERT_EQ(sipua_context_init(), 0);
  sipua_dns_cache_entry numeric{};
  snprintf(numeric.host, sizeof numeric.host, "%s", "127.0.0.1");
  EXPECT_EQ(sipua_option_set(9, &numeric), 0);
  EXPECT_EQ(sipua_ctx.dns_entries[0].host[0], '\0');  // a numeric host is not cached
  // Ten entries fill the cache, and the eleventh below is refused with -1.
  for (int i = 0; i < 10; ++i) {
    sipua_dns_cache_entry e{};
    snprintf(e.host, sizeof e.host, "host%d.example", i);
    snprintf(e.ip, sizeof e.ip, "192.0.2.%d", i + 1);
    EXPECT_EQ(sipua_option_set(9, &e), 0);
  }
  sipua_dns_cache_entry extra{};
  snprintf(extra.host, sizeof extra.host, "%s", "more.example");
  snprintf(extra.ip, sizeof extra.ip, "%s", "192.0.2.99");
  EXPECT_EQ(sipua_option_set(9, &extra), -1);
  // With an empty ip the same option is a lookup that fills the address in. Upper case in the name
  // makes no difference: host3 was stored with 3 + 1, hence 192.0.2.4.
  sipua_dns_cache_entry query{};
  snprintf(query.host, sizeof query.host, "%s", "HOST3.example");
  EXPECT_EQ(sipua_option_set(9, &query), 0);
  EXPECT_STREQ(query.ip, "192.0.2.4");
  // Removes the entry by name. The second attempt finds nothing and returns -1.
  EXPECT_EQ(sipua_option_set(10, "host3.example"), 0);
  EXPECT_EQ(sipua_option_set(10, "host3.example"), -1);

  sipua_account_info info{};
  snprintf(info.proxy, sizeof info.proxy, "%s", "proxy.example");
  EXPECT_EQ(sipua_option_set(13, &info), SIPUA_BADPARAMETER);  // delete of an unknown entry
  // With nat_ip filled in, the option stores the entry. Clearing nat_ip afterwards turns the same
  // call into a delete, which empties slot 0 again.
  snprintf(info.nat_ip, sizeof info.nat_ip, "%s", "198.51.100.7");
  info.nat_port = 40000;
  EXPECT_EQ(sipua_option_set(13, &info), 0);
  info.nat_ip[0] = '\0';
  EXPECT_EQ(sipua_option_set(13, &info), 0);
  EXPECT_EQ(sipua_ctx.account_entries[0].proxy[0], '\0');
  EXPECT_EQ(sipua_option_set(99, nullptr), SIPUA_BADPARAMETER);
  sipua_context_quit();
}

TEST(SipuaEvents, WaitNeverBlocksAndKeepsOrder) {
  StartedAgent agent;
  // With both times at 0 an empty queue gives null at once.
  EXPECT_EQ(sipua_event_wait(0, 0), nullptr);
  sipua_event *a = nullptr;
  sipua_event *b = nullptr;
  ASSERT_EQ(sipua_event_init(&a, SIPUA_EVENT_REG_OK), 0);
  ASSERT_EQ(sipua_event_init(&b, SIPUA_EVENT_NOTIFY_2XX), 0);
  sipua_event_report(a);
  sipua_event_report(b);
  // Made without a call, this leaves nothing in the queue: after the two events before it, the
  // third wait comes back empty.
  sipua_event_report(sipua_event_new_for_call(SIPUA_EVENT_CALL_NEW, nullptr, nullptr, nullptr));
  sipua_event *first = sipua_event_wait(0, 0);
  sipua_event *second = sipua_event_wait(0, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->type, SIPUA_EVENT_REG_OK);
  EXPECT_STREQ(first->text, "User is successfully registred!");
  EXPECT_EQ(second->type, SIPUA_EVENT_NOTIFY_2XX);
  EXPECT_STREQ(second->text, "");
  EXPECT_EQ(sipua_event_wait(0, 0), nullptr);
  sipua_event_free(first);
  sipua_event_free(second);
  // Freeing null is allowed, so callers need no check of their own.
  sipua_event_free(nullptr);
}

namespace {
// Collects the captured lines. It is shared by several tests, so each clears it before installing
// the handler.
std::string g_lines;
// Stores a line as level, colon, text, for example 8:shown 1. vsnprintf cuts the text to 8191
// characters plus the terminating null, whatever its length.
void capture(int level, const char *fmt, va_list args) {
  char buf[8192];
  vsnprintf(buf, sizeof buf, fmt, args);
  g_lines += std::to_string(level) + ":" + buf + "\n";
}
}  // namespace

TEST(SipuaTrace, LevelsMapToTheLibraryLevels) {
  // The table holds both ends of the ranges that share a level: 1 and 2 map to ERROR, 4 and 7 to
  // MESSAGE.
  struct Case {
    int trace;
    int log;
  } cases[] = {{0, SIPUA_LOG_FATAL},   {1, SIPUA_LOG_ERROR},   {2, SIPUA_LOG_ERROR},
               {3, SIPUA_LOG_WARNING}, {4, SIPUA_LOG_MESSAGE}, {7, SIPUA_LOG_MESSAGE},
               {8, SIPUA_LOG_DEBUG}};
  for (auto c : cases) EXPECT_EQ(sipua_trace_level_to_log_level(c.trace), c.log) << c.trace;
}

TEST(SipuaTrace, FullMessagesOnlyAtDebugWithSecretsRedacted) {
  // Each hidden value contains the word secret, so one search finds any leak. The second header is
  // in lower case to show that header names match regardless of case, and ice-ufrag must survive
  // because it is not to be removed.
  const char msg[] =
      "INVITE sip:b@example.org SIP/2.0\r\nProxy-Authorization: Digest username=\"a\", response=\"secret1\"\r\n"
      "authorization: Digest response=\"secret2\"\r\n\r\nv=0\r\na=ice-pwd:secret3\r\na=ice-ufrag:abc\r\n";
  // The length leaves out the terminating null of the array.
  std::string out = sipua_redact_message(msg, sizeof msg - 1);
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_NE(out.find("a=ice-ufrag:abc"), std::string::npos);
  EXPECT_NE(out.find("Proxy-Authorization: <redacted>"), std::string::npos);

  g_lines.clear();
  sipua_rtp_set_log_handler(capture);
  // 30 is 2 + 4 + 8 + 16. It lets through the error lines, which show up as level 8, but not the
  // debug line.
  sipua_rtp_set_log_mask(30);
  SIPUA_TRACE(SIPUA_TRACE_DEBUG, "dump %s", "hidden");
  SIPUA_TRACE(SIPUA_TRACE_ERROR, "shown %d", 1);
  // A line longer than any buffer is cut, never overflowing.
  std::string big(10000, 'x');
  SIPUA_TRACE(SIPUA_TRACE_ERROR, "%s", big.c_str());
  // The handler is taken out before the checks, so nothing more is added to g_lines while it is
  // searched.
  sipua_rtp_set_log_handler(nullptr);
  EXPECT_EQ(g_lines.find("hidden"), std::string::npos);
  // The source file appears in the prefix by its bare name, without the directory.
  EXPECT_NE(g_lines.find("8:|sipua_context_test.cpp:"), std::string::npos);
  EXPECT_NE(g_lines.find("shown 1"), std::string::npos);
}

TEST(SipuaContext, ListeningOnIpv6WithoutAnAddressUsesTheAnyAddress) {
  // Only finds out whether the machine can open an IPv6 socket at all, so that a host without IPv6
  // skips the test instead of failing it.
  int probe = socket(AF_INET6, SOCK_DGRAM, 0);
  if (probe < 0) GTEST_SKIP() << "this machine has no IPv6";
  close(probe);
  ASSERT_EQ(sipua_context_init(), 0);
  sipua_ipv6_enable(1);
  int i = sipua_transport_listen(IPPROTO_UDP, nullptr, 0, AF_INET6, 0);
  EXPECT_STREQ(sipua_udp.interface, "::0");
  EXPECT_EQ(i, 0);
  // Port 0 leaves the choice to the system, and the transport must then hold the port really
  // obtained.
  EXPECT_GT(sipua_udp.port, 0);
  sipua_context_quit();
  // The IPv6 switch outlives the context, so it is put back for the tests that follow.
  sipua_ipv6_enable(0);
}

namespace {
int g_allocs = 0;
// Counts and passes on to malloc, so the blocks can later be released by the ordinary free.
void *counting_malloc(size_t size) {
  ++g_allocs;
  return malloc(size);
}
}  // namespace

TEST(SipuaRtpServices, LogAndAllocationAreTheRtpStacksOwn) {
  // Handler and mask are shared with the RTP stack: its lines reach our handler and back.
  g_lines.clear();
  sipua_rtp_set_log_handler(capture);
  // The levels are bits that are joined into a mask. DEBUG is left out, which is why the line
  // logged as filtered must not arrive.
  sipua_rtp_set_log_mask(SIPUA_LOG_ERROR | SIPUA_LOG_WARNING);
  EXPECT_EQ(rtp_get_log_handler(), &capture);
  EXPECT_EQ(rtp_get_log_mask(), SIPUA_LOG_ERROR | SIPUA_LOG_WARNING);
  rtp_error("from the stack %d", 7);
  sipua_rtp_log(SIPUA_LOG_DEBUG, "filtered");
  sipua_rtp_log(SIPUA_LOG_WARNING, "from the agent");
  EXPECT_NE(g_lines.find("from the stack 7"), std::string::npos);
  EXPECT_NE(g_lines.find("from the agent"), std::string::npos);
  EXPECT_EQ(g_lines.find("filtered"), std::string::npos);

  // Removing our handler restores the stack's default writer; it never silences the stack.
  sipua_rtp_set_log_handler(nullptr);
  // Passing null above puts the default writer back instead of leaving the stack without any
  // handler.
  EXPECT_EQ(rtp_get_log_handler(), &rtp_default_log_handler);
  EXPECT_TRUE(rtp_log_level_enabled(RTP_ERROR));
  sipua_rtp_set_log_mask(30);

  // Every allocation goes through the stack's hooks; a zero-size block is still a block.
  rtp_mem_hooks hooks = {counting_malloc, realloc, free};
  rtp_set_memory_functions(&hooks);
  g_allocs = 0;
  char *text = sipua_rtp_format_alloc("%s-%d", "x", 12345);
  char *copy = sipua_rtp_strdup(text);
  void *empty = sipua_rtp_mem_alloc(0);
  // The default functions come back before the first ASSERT, so a failure cannot leave the
  // counting hook installed for other tests. The blocks made under the hook came from malloc and
  // can still be freed below.
  rtp_set_memory_functions(nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "x-12345");
  EXPECT_STREQ(copy, "x-12345");
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(sipua_rtp_strdup(nullptr), nullptr);
  // At least one allocation each for the formatted text, the copy and the empty block. It is a
  // lower bound because formatting may allocate more than once.
  EXPECT_GE(g_allocs, 3);
  sipua_rtp_mem_free(text);
  sipua_rtp_mem_free(copy);
  sipua_rtp_mem_free(empty);
}
