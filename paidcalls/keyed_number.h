// What the dialer board and the tablet pad share: a number keyed at a movable cursor (at most 16
// characters from the keys), the cursor placed by a tap on the right-aligned number, the
// international form by the current country's tables, and the call's display name.
#pragma once

#include <optional>
#include <string>

// The number and its cursor (characters go in before the cursor). Main thread.
struct KeyedNumber {
  static constexpr size_t kMaxLength = 16;
  std::string text;
  int cursor = 0;

  // A key's character: nothing when the number has more than 15 characters; else inserted at the
  // cursor, which moves one on.
  bool key(const std::string& character);
  // Delete: nothing on an empty number or with the cursor at 0; at the end the last character
  // goes; else the one before the cursor goes and the cursor moves back, to 1 when it reaches 0
  // (then true: the bar moves right by one character width).
  bool erase();
  // "+" in front unless the number starts with it; true when added.
  bool plus();
  void clear();
  void toEnd() { cursor = static_cast<int>(text.size()); }
  void setText(std::string t);

  // A tap at |x| on the number, right-aligned to |rightEdge| and |numberWidth| wide: the cursor
  // goes before the character under the tap (the end for taps left of the number or on its last
  // character). Returns the cursor bar's x.
  double tapAt(double x, double rightEdge, double numberWidth);
};

// The call key's checks: a number of 6 to 16 characters not starting with "*" (else false, no
// word); "incomingChatroom" written NO; the pending update, the network and the credit (a
// refusal shows its popup and answers false).
bool keyedCallAllowed(const std::string& number);

// The international form of a keyed number by the current country's mobile or fixed-line rules.
std::string internationalFormOfCurrentCountry(const std::string& number);

// The call screen's display name: |dialled| alone when |name| is none, empty or equal to it,
// else the name and the number on two lines.
std::string callDisplayName(const std::optional<std::string>& name, const std::string& dialled);

// The address-book name of |dialled|, unless the user is the demo account.
std::optional<std::string> addressBookNameUnlessDemo(const std::string& dialled);

// The rate text of the tablet pad cut three characters before its first "(" (the whole text when
// it has no "(" at index 3 or later).
std::string cutBeforeParenthesis(const std::string& text);
