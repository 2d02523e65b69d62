// The tablet sign-up form's local checks: which message the last failing check gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/register_board.h"

namespace {

TEST(RegisterBoardChecks, TheLastFailingCheckNamesTheMessage) {
  struct Case {
    std::string username, password, email;
    std::optional<std::string> failure;
  } cases[] = {
      {"annlee7", "pass", "a@b.cd", std::nullopt},            // 4-character password, 6-character e-mail
      {"ann.lee7", "pass", "a@b.cd", "UsernameError"},        // full stop
      {"ann lee7", "pass", "a@b.cd", "UsernameError"},        // inner space
      {"ann\tlee7", "pass", "a@b.cd", "UsernameError"},       // tab
      {"ann\u3000lee", "pass", "a@b.cd", "UsernameError"},    // ideographic space
      {"annlée77", "pass", "a@b.cd", "UsernameError"},        // outside ASCII
      {"annle", "pass", "a@b.cd", "UsernameError"},           // 5 characters
      {"", "pass", "a@b.cd", "UsernameError"},
      {"1annlee7777", "pass", "a@b.cd", "UsernameError"},     // phone-like, however long
      {"+annlee7777", "pass", "a@b.cd", "UsernameError"},
      {"annlee7", "pa'ss", "a@b.cd", "PasswordError"},
      {"annlee7", "pa;ss", "a@b.cd", "PasswordError"},
      {"annlee7", "pas", "a@b.cd", "PasswordError"},
      {"annlee7", "pässwort", "a@b.cd", "PasswordError"},
      {"annlee7", "pass", "a@b.c", "EmailError"},             // 5 characters
      {"annlee7", "pass", "ab.cde", "EmailError"},            // no "@"
      {"annle", "pa'ss", "x", "EmailError"},                  // every check fails: the e-mail's
      {"annle", "pa'ss", "a@b.cd", "PasswordError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username + " / " + c.password + " / " + c.email);
    EXPECT_EQ(RegisterBoard::checkForm(c.username, c.password, c.email), c.failure);
  }
}

TEST(RegisterBoardChecks, TheSignalIsNamedLikeTheEntrysSignals) {
  EXPECT_EQ(RegisterBoard::REGISTER_BTN(), "signal.RegisterBoard.REGISTER_BTN");
}

}  // namespace
