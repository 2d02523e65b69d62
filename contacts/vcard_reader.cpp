// vCard reading and writing.
#include "contacts/vcard_reader.h"

#include "contacts/characters.h"

#include <algorithm>
#include <cctype>

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits a structured value at unescaped ";" and removes the escapes of each part.
std::vector<std::string> components(std::string_view value) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      parts.back() += (n == 'n' || n == 'N') ? '\n' : n;
    } else if (c == ';') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  for (auto& p : parts) p = trim(p);
  return parts;
}

// The logical lines: CRLF or LF ends a line; a line starting with a blank or tab continues the
// previous one (the blank is dropped).
std::vector<std::string> unfold(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + i, end - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
      if (lines.back().size() < VCardReader::kMaxValueBytes * 4) lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
    if (end == text.size()) break;
    i = end + 1;
  }
  return lines;
}

// A TEL value: "tel:" URIs lose their scheme and parameters.
std::string telValue(std::string value) {
  if (upper(value.substr(0, 4)) == "TEL:") value = value.substr(4);
  if (auto semi = value.find(';'); semi != std::string::npos) value.resize(semi);
  return trim(value);
}

}  // namespace

std::string VCardContact::displayName() const {
  if (!givenName.empty() && !familyName.empty()) return givenName + " " + familyName;
  if (!givenName.empty()) return givenName;
  if (!familyName.empty()) return familyName;
  if (!formattedName.empty()) return formattedName;
  if (!organization.empty()) return organization;
  return numbers.empty() ? std::string() : numbers.front();
}

VCardReadResult VCardReader::read(std::string_view text) {
  VCardReadResult result;
  const std::string clean = Characters::utf8OrReplacement(text, &result.invalidBytes);
  bool inCard = false;
  VCardContact card;
  for (const auto& line : unfold(clean)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view head(line.data(), colon);
    std::string value = line.substr(colon + 1);
    if (value.size() > kMaxValueBytes) value.resize(kMaxValueBytes);
    // "item1.TEL;TYPE=CELL" → name "TEL"; a group prefix and the parameters are dropped.
    std::string_view name = head.substr(0, head.find(';'));
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    const std::string key = upper(trim(name));
    if (key == "BEGIN" && upper(trim(value)) == "VCARD") {
      if (inCard) ++result.skipped;  // the previous card never ended
      inCard = true;
      card = VCardContact{};
      continue;
    }
    if (!inCard) continue;
    if (key == "END" && upper(trim(value)) == "VCARD") {
      inCard = false;
      if ((card.displayName().empty()) || result.contacts.size() >= kMaxCards) {
        ++result.skipped;
      } else {
        result.contacts.push_back(std::move(card));
      }
      card = VCardContact{};
    } else if (key == "FN") {
      card.formattedName = components(value).front();
    } else if (key == "N") {
      auto parts = components(value);
      card.familyName = parts[0];
      card.givenName = parts.size() > 1 ? parts[1] : std::string();
    } else if (key == "ORG") {
      card.organization = components(value).front();
    } else if (key == "TEL") {
      std::string number = telValue(components(value).front());
      if (!number.empty() && card.numbers.size() < kMaxNumbersPerCard) card.numbers.push_back(number);
    }
  }
  if (inCard) ++result.skipped;
  return result;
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
