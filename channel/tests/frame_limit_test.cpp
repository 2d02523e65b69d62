// The message writers refuse texts whose relayed form would not fit one frame.
#include <gtest/gtest.h>

#include "channel/dq_socket.h"
#include "platform/log.h"
#include "platform/run_loop.h"

namespace {

// Checks the message writers at the edge of their length limit, and what sendMsg200WithContent
// remembers about the texts it sent. The channel is marked logged in by hand, so an accepted text
// lands in the pending list, where the tests count it. Because a write that finds the connection
// closed logs the channel out again, setLogged(true) has to come before each send that should
// succeed. Refusals are recognised by the captured log text.
class FrameLimit : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  MemoryChannelSettings settings;
  std::unique_ptr<DQSocket> socket;
  std::string logText;

  void SetUp() override {
    ChannelConfig c;
    c.keyWords = {1, 2, 3};
    socket = std::make_unique<DQSocket>(loop, settings, c);
    socket->setLogged(true);  // texts wait in the pending list: no server needed
    platform::Log::setCaptureForTesting(&logText);
  }
  // The log holds the address of logText, a member of this fixture, so it must let go of it before
  // the fixture is destroyed.
  void TearDown() override { platform::Log::setCaptureForTesting(nullptr); }
};

TEST_F(FrameLimit, WritersRefuseTextsWhoseRelayedFormPassesTheLimit) {
  struct Writer {
    const char* name;
    std::function<size_t(const std::string&)> relayed;
    std::function<bool(const std::string&)> send;
  };
  const Writer writers[] = {
      {"200", DQSocket::relayedLength200,
       [&](const std::string& t) { return socket->sendMsg200WithContent(5, t); }},
      {"280", DQSocket::relayedLength200,
       [&](const std::string& t) { return socket->sendMsg280WithContent(5, t); }},
      {"290", [](const std::string& t) { return DQSocket::relayedLength290(12, t); },
       [&](const std::string& t) {
         return socket->sendGroupMsgWithGroupIDWithContent({5}, 12, t);
       }},
      {"800", DQSocket::relayedLength800,
       [&](const std::string& t) { return socket->send800MsgIDDictionary(5, 1, t); }},
      {"850", DQSocket::relayedLength850,
       [&](const std::string& t) { return socket->send850MsgIDDictionary(12, 1, t); }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    // The relayed length of an empty text is the header alone, so this is the longest text that
    // still fits. For 200 the header counts 25, so fit is kMaxRelayedText - 25, and one character
    // more gives exactly the kMaxRelayedText + 1 that the log must name.
    const size_t fit = DQSocket::kMaxRelayedText - w.relayed("");
    const size_t queued = socket->pendingListForTesting().size();
    // The expected refusal reads the same for each writer, so a line left from the one before
    // would satisfy the search.
    logText.clear();
    socket->setLogged(true);
    EXPECT_FALSE(w.send(std::string(fit + 1, 'x')));
    EXPECT_NE(
        logText.find("refused: relayed form of " + std::to_string(DQSocket::kMaxRelayedText + 1)),
        std::string::npos)
        << logText;
    EXPECT_EQ(socket->pendingListForTesting().size(), queued);
    socket->setLogged(true);  // a write that found the connection closed logs the channel out
    EXPECT_TRUE(w.send(std::string(fit, 'x')));
    // The list is not emptied between writers, so growth is measured against the size taken at the
    // start of this round.
    ASSERT_EQ(socket->pendingListForTesting().size(), queued + 1);
  }
}

TEST_F(FrameLimit, RelayedHeadersAssumeTheWidestNumbers) {
  // "210/ffffffff/ffffffff/<Z>" and the group header "`[12]\n".
  EXPECT_EQ(DQSocket::relayedLength200("abc"), 25u + 3);
  // The group header holds the group's number in decimal: for 12 it takes 6 characters, and a
  // longer number would take more.
  EXPECT_EQ(DQSocket::relayedLength290(12, "abc"), 25u + 6 + 3);
  // "810/s/r/id/t/" and "860/s/0/g/id/t/".
  EXPECT_EQ(DQSocket::relayedLength800("{}"), 40u + 2);
  // The 860 form has one field more than the 810 form, the "0/", hence 42 instead of 40.
  EXPECT_EQ(DQSocket::relayedLength850("{}"), 42u + 2);
}

TEST_F(FrameLimit, TheMessageWriterRemembersRequestsThatAnswersAreCheckedAgainst) {
  EXPECT_FALSE(socket->sentHomeGuardCommandTo(5));
  EXPECT_FALSE(socket->lastLocationSharingRequestTo(5));
  socket->setLogged(true);
  ASSERT_TRUE(socket->sendMsg200WithContent(5, "GUARD"));
  socket->setLogged(true);
  ASSERT_TRUE(socket->sendMsg200WithContent(6, "[<LOCATIONSHARING>]"));
  socket->setLogged(true);
  // The word inside a longer text is not enough: user 7 must not count as having been sent the
  // command.
  ASSERT_TRUE(socket->sendMsg200WithContent(7, "hello GUARD"));  // not a home-guard command
  EXPECT_TRUE(socket->sentHomeGuardCommandTo(5));
  EXPECT_FALSE(socket->sentHomeGuardCommandTo(6));
  EXPECT_FALSE(socket->sentHomeGuardCommandTo(7));
  // The manual clock has not moved since the send, so the remembered time equals the current one.
  EXPECT_EQ(socket->lastLocationSharingRequestTo(6), clock->now());
  EXPECT_FALSE(socket->lastLocationSharingRequestTo(5));
}

TEST_F(FrameLimit, TheUserThisDeviceDeclaredItselfGuardOfIsKept) {
  struct Step {
    const char* name;
    int32_t peer;
    const char* text;
    int32_t guarded;  // afterwards
  };
  // The steps share one channel and build on each other: the withdrawal to 6 in the fourth step
  // leaves 5 in place because 5 is the user declared by the third. 0 means no user.
  const Step steps[] = {
      {"nothing declared yet", 0, nullptr, 0},
      {"a plain text declares nothing", 5, "hello GUARD", 0},
      {"declared to 5", 5, "I am your GUARD/`1", 5},
      {"a withdrawal to another user changes nothing", 6, "I am NOT your GUARD/`2", 5},
      {"declared to 6 instead", 6, "I am your GUARD/`3", 6},
      {"withdrawn from 6", 6, "I am NOT your GUARD/`4", 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // The first step has no text and only checks the starting value.
    if (s.text) {
      socket->setLogged(true);
      ASSERT_TRUE(socket->sendMsg200WithContent(s.peer, s.text));
    }
    EXPECT_EQ(socket->guardedUser(), s.guarded);
  }
  // Kept in the settings, so a later start knows it too; a text that could not be sent (logged
  // out) declares nothing.
  EXPECT_EQ(settings.readIntWithDefault(DQSocket::kGuardedUserKey, -1), 0);
  socket->setLogged(false);
  EXPECT_FALSE(socket->sendMsg200WithContent(7, "I am your GUARD/`5"));
  EXPECT_EQ(socket->guardedUser(), 0);
}

}  // namespace
