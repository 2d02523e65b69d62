/*
 * Checks that the user agent context initialises, then shuts it down.
 */
#include <gtest/gtest.h>
#include "kwvoip/sipua/sipua.h"
TEST(SipuaSmoke, InitQuit) {
  ASSERT_EQ(sipua_context_init(), 0);
  sipua_context_quit();
}
