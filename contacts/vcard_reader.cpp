// vCard reading and writing.
#include "contacts/vcard_reader.h"

#include "contacts/characters.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>

namespace {

// The file is read through views of its text: only the values kept become strings. The small
// helpers run for every line and are always inlined.
#define VCARD_HOT [[gnu::always_inline]] inline

VCARD_HOT std::string_view trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// |s| equals |upperWord| (upper-case ASCII) in any case.
VCARD_HOT bool sameWord(std::string_view s, std::string_view upperWord) {
  if (s.size() != upperWord.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperWord[i]) return false;
  }
  return true;
}

// Component |index| of a structured value (parts split at unescaped ";"), its escapes removed,
// then trimmed; "" when the value has fewer parts. A part without escapes (most) is a view of
// |value|; one with escapes is written into |scratch| and viewed there.
std::string_view component(std::string_view value, size_t index, std::string& scratch) {
  size_t part = 0, i = 0;
  while (part < index && i < value.size()) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      i += 2;
      continue;
    }
    if (value[i] == ';') ++part;
    ++i;
  }
  if (part < index) return {};
  size_t end = i;
  while (end < value.size() && value[end] != ';' && value[end] != '\\') ++end;
  if (end == value.size() || value[end] == ';') return trimmed(value.substr(i, end - i));
  scratch.assign(value.substr(i, end - i));
  for (i = end; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      scratch += (n == 'n' || n == 'N') ? '\n' : n;
    } else if (c == ';') {
      break;
    } else {
      scratch += c;
    }
  }
  return trimmed(scratch);
}

// A TEL value: "tel:" URIs lose their scheme and parameters.
std::string_view telValue(std::string_view value) {
  if (value.size() >= 4 && sameWord(value.substr(0, 4), "TEL:")) value.remove_prefix(4);
  if (auto semi = value.find(';'); semi != std::string_view::npos) value = value.substr(0, semi);
  return trimmed(value);
}

// The physical line starting at |i| (without its CR LF or LF) and where the next one starts.
VCARD_HOT std::pair<std::string_view, size_t> physicalLine(std::string_view text, size_t i) {
  size_t end = text.find('\n', i);
  const size_t next = end == std::string_view::npos ? text.size() : end + 1;
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(i, end - i);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return {line, next};
}

VCARD_HOT bool continues(std::string_view text, size_t i) { return i < text.size() && (text[i] == ' ' || text[i] == '\t'); }

}  // namespace

std::string VCardContact::displayName() const {
  if (!givenName.empty() && !familyName.empty()) return givenName + " " + familyName;
  if (!givenName.empty()) return givenName;
  if (!familyName.empty()) return familyName;
  if (!formattedName.empty()) return formattedName;
  if (!organization.empty()) return organization;
  return numbers.empty() ? std::string() : numbers.front();
}

namespace {

// Hands |each| every logical line of |all| that has a colon, as its property name (without a group
// prefix and the parameters) and its value (cut at kMaxValueBytes). A line starting with a blank
// or tab continues the one before (the blank is dropped).
template <class Each>
void forEachProperty(std::string_view all, Each&& each) {
  std::string folded;
  for (size_t i = 0; i < all.size();) {
    auto [line, next] = physicalLine(all, i);
    if (continues(all, next)) {
      folded.assign(line);
      while (continues(all, next)) {
        auto [more, after] = physicalLine(all, next);
        if (folded.size() < VCardReader::kMaxValueBytes * 4) folded.append(more.substr(1));
        next = after;
      }
      line = folded;
    }
    i = next;
    // "item1.TEL;TYPE=CELL:…" → name "TEL"; a group prefix and the parameters are dropped. One
    // pass finds the colon, the first ";" and the last "." before it.
    size_t colon = 0, semi = std::string_view::npos, nameStart = 0;
    while (colon < line.size() && line[colon] != ':') {
      if (semi == std::string_view::npos) {
        if (line[colon] == ';') semi = colon;
        else if (line[colon] == '.') nameStart = colon + 1;
      }
      ++colon;
    }
    if (colon == line.size()) continue;
    std::string_view value = line.substr(colon + 1);
    if (value.size() > VCardReader::kMaxValueBytes) value = value.substr(0, VCardReader::kMaxValueBytes);
    if (!each(trimmed(line.substr(nameStart, (semi == std::string_view::npos ? colon : semi) - nameStart)), value))
      return;
  }
}

VCARD_HOT bool isBegin(std::string_view name, std::string_view value) {
  return sameWord(name, "BEGIN") && sameWord(trimmed(value), "VCARD");
}

VCARD_HOT bool isEnd(std::string_view name, std::string_view value) {
  return sameWord(name, "END") && sameWord(trimmed(value), "VCARD");
}

}  // namespace

VCardReadResult VCardReader::read(std::string_view text) {
  VCardReadResult result;
  // The text is read in place when it is all UTF-8, else from a copy with replacements.
  std::string clean;
  if (Characters::utf8Length(text) != text.size()) clean = Characters::utf8OrReplacement(text, &result.invalidBytes);
  const std::string_view all = clean.empty() ? text : std::string_view(clean);
  bool inCard = false;
  VCardContact card;
  std::string scratch;
  forEachProperty(all, [&](std::string_view name, std::string_view value) {
    if (isBegin(name, value)) {
      if (inCard) ++result.skipped;  // the previous card never ended
      inCard = true;
      card = VCardContact{};
      return true;
    }
    if (!inCard) return true;
    if (isEnd(name, value)) {
      inCard = false;
      const bool named = !card.givenName.empty() || !card.familyName.empty() || !card.formattedName.empty() ||
                         !card.organization.empty() || !card.numbers.empty();
      if (!named || result.contacts.size() >= kMaxCards) {
        ++result.skipped;
      } else {
        result.contacts.push_back(std::move(card));
      }
      card = VCardContact{};
    } else if (sameWord(name, "FN")) {
      card.formattedName = component(value, 0, scratch);
    } else if (sameWord(name, "N")) {
      card.familyName = component(value, 0, scratch);
      card.givenName = component(value, 1, scratch);
    } else if (sameWord(name, "ORG")) {
      card.organization = component(value, 0, scratch);
    } else if (sameWord(name, "TEL")) {
      const std::string_view number = telValue(component(value, 0, scratch));
      if (!number.empty() && card.numbers.size() < kMaxNumbersPerCard) card.numbers.emplace_back(number);
    }
    return true;
  });
  if (inCard) ++result.skipped;
  return result;
}

void VCardReader::readNumbers(std::string_view text, const std::function<bool(std::string_view)>& take) {
  // Only TEL values become strings; a name line is looked at only while the card has neither a
  // number nor a name yet, to tell whether it counts against kMaxCards as in read().
  std::string clean;
  if (Characters::utf8Length(text) != text.size()) clean = Characters::utf8OrReplacement(text);
  bool inCard = false, more = true;
  bool formatted = false, structured = false, organization = false;
  size_t cards = 0;
  std::vector<std::string_view> numbers;
  std::string scratch;
  std::deque<std::string> escaped;  // the numbers not in |all|, kept while their card lasts
  const std::string_view all = clean.empty() ? text : std::string_view(clean);
  forEachProperty(all, [&](std::string_view name, std::string_view value) {
    if (isBegin(name, value)) {
      inCard = true;
      formatted = structured = organization = false;
      numbers.clear();
      escaped.clear();
      return true;
    }
    if (!inCard) return true;
    if (isEnd(name, value)) {
      inCard = false;
      if ((formatted || structured || organization || !numbers.empty()) && cards < kMaxCards) {
        ++cards;
        for (const auto n : numbers)
          if (!(more = take(n))) break;
      }
      return more;
    }
    if (sameWord(name, "TEL")) {
      const std::string_view number = telValue(component(value, 0, scratch));
      if (number.empty() || numbers.size() >= kMaxNumbersPerCard) return true;
      // A view of the text, or (a value with escapes or a folded line) a copy kept aside.
      const std::less<const char*> before;
      if (!before(number.data(), all.data()) && before(number.data(), all.data() + all.size())) {
        numbers.push_back(number);
      } else {
        numbers.push_back(escaped.emplace_back(number));
      }
    } else if (numbers.empty() && !(formatted || structured || organization)) {
      // Once the card has a name, its further names change nothing.
      if (sameWord(name, "FN")) formatted = !component(value, 0, scratch).empty();
      else if (sameWord(name, "ORG")) organization = !component(value, 0, scratch).empty();
      else if (sameWord(name, "N"))
        structured = !component(value, 0, scratch).empty() || !component(value, 1, scratch).empty();
    }
    return true;
  });
}

std::string VCardReader::writeCard(const std::string& name, const std::string& number) {
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == ';' || c == ',') out += '\\';
      if (c == '\n' || c == '\r') {
        out += ' ';
        continue;
      }
      out += c;
    }
    return out;
  };
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + escape(name) + "\r\nN:;" + escape(name) + ";;;\r\nTEL;TYPE=CELL:" +
         escape(number) + "\r\nEND:VCARD\r\n";
}
