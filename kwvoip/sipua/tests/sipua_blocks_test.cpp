// The blocks kept for the next ones: a freed transaction's block serves the next transaction, a
// sent message's buffer the next message, other sizes go back to the C allocator, and a kept block
// is out of bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kwvoip/sipua/sipua_internal.h"
#include "sipua_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define BLOCKS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BLOCKS_TEST_ASAN 1
#endif
#endif
#ifdef BLOCKS_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace sipua_test;

namespace {

osip_message_t *Options() {
  const std::string text =
      "OPTIONS sip:bob@127.0.0.1:5999 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5998;branch=z9hG4bKblocks1\r\n"
      "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: blocks1\r\nCSeq: 1 OPTIONS\r\n"
      "Content-Length: 0\r\n\r\n";
  return ParseMessage(text);
}

// A client transaction for a copy of the OPTIONS, made by the engine (its block from osip_malloc).
osip_transaction_t *NewTransaction() {
  osip_message_t *m = Options();
  osip_transaction_t *tr = nullptr;
  EXPECT_EQ(osip_transaction_init(&tr, NICT, sipua_ctx.engine, m), 0);
  osip_message_free(m);
  return tr;
}

}  // namespace

TEST(SipuaBlocks, AnEndedTransactionsBlockServesTheNextTransaction) {
  StartedAgent agent;
  Locked([] {
    size_t before = sipua_blocks_kept();
    osip_transaction_t *first = NewTransaction();
    EXPECT_EQ(sipua_blocks_kept(), before > 0 ? before - 1 : 0) << "a kept block serves a new transaction";
    size_t held = sipua_blocks_kept();
    osip_transaction_free(first);
    EXPECT_EQ(sipua_blocks_kept(), held + 1);
#ifdef BLOCKS_TEST_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(first)) << "a kept block must not be readable";
#endif
    osip_transaction_t *second = NewTransaction();
    EXPECT_EQ(static_cast<void *>(second), static_cast<void *>(first));
    EXPECT_EQ(sipua_blocks_kept(), held);
    // The engine starts it from zero, as on a fresh block.
    EXPECT_EQ(second->last_response, nullptr);
    EXPECT_EQ(second->state, NICT_PRE_TRYING);
    osip_transaction_free(second);
    return 0;
  });
}

TEST(SipuaBlocks, OtherSizesGoBackToTheAllocator) {
  StartedAgent agent;
  size_t before = sipua_blocks_kept();
  for (size_t size : {size_t{1}, size_t{64}, sizeof(osip_transaction_t) / 2, sizeof(osip_transaction_t) * 2}) {
    SCOPED_TRACE(size);
    void *p = osip_malloc(size);
    ASSERT_NE(p, nullptr);
    memset(p, 0x5a, size);
    osip_free(p);
    EXPECT_EQ(sipua_blocks_kept(), before);
  }
}

TEST(SipuaBlocks, AWrittenMessagesBufferServesTheNextMessage) {
  StartedAgent agent;
  osip_message_t *m = Options();
  // A message changed since it was parsed is written out anew, not copied from its text.
  osip_message_force_update(m);
  char *first = nullptr;
  size_t first_len = 0;
  ASSERT_EQ(osip_message_to_str(m, &first, &first_len), 0);
  const std::string text(first, first_len);
  EXPECT_EQ(text.rfind("OPTIONS sip:bob@127.0.0.1:5999 SIP/2.0\r\n", 0), 0u);
  size_t kept = sipua_blocks_kept_texts();
  osip_free(first);
  EXPECT_EQ(sipua_blocks_kept_texts(), kept + 1) << "the sent text's buffer is kept";
  // The next message is written in it and comes out whole.
  osip_message_force_update(m);
  char *second = nullptr;
  size_t second_len = 0;
  ASSERT_EQ(osip_message_to_str(m, &second, &second_len), 0);
  EXPECT_EQ(static_cast<void *>(second), static_cast<void *>(first));
  EXPECT_EQ(sipua_blocks_kept_texts(), kept);
  EXPECT_EQ(std::string(second, second_len), text);
  EXPECT_EQ(strlen(second), second_len);
  osip_free(second);
  osip_message_free(m);
}
