// Reads a web page's HTML into what the web view shows: its title, paragraphs of text with
// pictures as "[image alt]" and numbered links, and the links' addresses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct HtmlLink {
  std::string text;
  std::string url;  // absolute, http or https
};

// A page as text. Link n (from 1) is links[n - 1]; its text is followed by " [n]" in the
// paragraph that holds it. Only http(s) links are numbered: others show as plain text.
struct HtmlPage {
  std::string title;
  std::vector<std::string> paragraphs;
  std::vector<HtmlLink> links;
};

// Parses |html| with libxml2's HTML reader (no network, no external entities, errors
// recovered); relative links are resolved against |baseUrl|. Scripts, styles and frames are
// dropped unread. Never fails: unreadable input gives an empty page.
HtmlPage readHtml(std::string_view html, const std::string& baseUrl);

// |ref| resolved against |base|; "" unless the result is an http or https address.
std::string resolveWebUrl(const std::string& base, const std::string& ref);
// True for an "http://" or "https://" address (scheme in any case) with a host.
bool isWebUrl(std::string_view url);

// |text| broken into lines of at most |columns| characters (code points) at blanks; a word
// longer than a line is cut. Line feeds in |text| end lines.
std::vector<std::string> wrapText(const std::string& text, size_t columns);

}  // namespace ui
