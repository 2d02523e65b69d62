// The HTML reader on libxml2: the tree walked into paragraphs, pictures and numbered links.
#include "ui/html_reader.h"

#include <libxml/HTMLparser.h>
#include <libxml/uri.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace ui {

namespace {

// Pages beyond this are not read at all (the loader stops far below it).
constexpr size_t kMaxHtmlBytes = 16 * 1024 * 1024;
// Elements nested deeper than this are left out.
constexpr int kMaxDepth = 256;

bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool named(const xmlNode* n, const char* name) { return xmlStrcasecmp(n->name, BAD_CAST name) == 0; }

// What the walk does with an element, by its name.
enum class Kind : uint8_t {
  Other,
  Title,
  Dropped,  // content a reader never shows: scripts and styles are not run, frames and objects not loaded
  Break,
  Image,
  Cell,
  Link,
  Pre,    // a block whose blanks are kept
  Block,  // ends the paragraph before and after it
};

// The element's kind, looked up once by its name in lower case.
Kind kindOf(const xmlNode* n) {
  static const auto* kinds = [] {
    auto* m = new std::unordered_map<std::string_view, Kind>;
    m->emplace("title", Kind::Title);
    for (const char* d : {"script", "style", "noscript", "template", "iframe", "frame", "frameset", "object", "embed",
                          "applet", "svg", "math", "head", "select", "textarea"})
      m->emplace(d, Kind::Dropped);
    m->emplace("br", Kind::Break);
    m->emplace("img", Kind::Image);
    m->emplace("td", Kind::Cell);
    m->emplace("th", Kind::Cell);
    m->emplace("a", Kind::Link);
    m->emplace("pre", Kind::Pre);
    for (const char* b : {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "dl", "dt", "dd", "table",
                          "tr", "blockquote", "section", "article", "header", "footer", "nav", "aside", "main", "form",
                          "figure", "figcaption", "address", "hr", "center", "body", "html", "caption"})
      m->emplace(b, Kind::Block);
    return m;
  }();
  char lower[16];
  size_t len = 0;
  for (const xmlChar* c = n->name; c && *c; ++c) {
    if (len == sizeof lower) return Kind::Other;  // longer than any name above
    lower[len++] = static_cast<char>(std::tolower(*c));
  }
  const auto it = kinds->find(std::string_view(lower, len));
  return it == kinds->end() ? Kind::Other : it->second;
}

std::string attribute(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, BAD_CAST name);
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

// Runs of blanks as one space, none at the ends.
std::string collapsed(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (isAsciiBlank(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string textOf(const xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  if (!c) return {};
  std::string out(reinterpret_cast<const char*>(c));
  xmlFree(c);
  return out;
}

class Walker {
 public:
  Walker(HtmlPage& page, std::string base) : page_(page), base_(std::move(base)) {}

  void walk(const xmlNode* n, int depth, bool pre) {
    for (; n; n = n->next) {
      if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
        if (n->content) text(reinterpret_cast<const char*>(n->content), pre);
        continue;
      }
      if (n->type != XML_ELEMENT_NODE || depth >= kMaxDepth) continue;
      const Kind kind = kindOf(n);
      switch (kind) {
        case Kind::Title:
          if (page_.title.empty()) page_.title = collapsed(textOf(n));
          continue;
        case Kind::Dropped:
          continue;
        case Kind::Break:
          current_ += '\n';
          blank_ = false;
          continue;
        case Kind::Image: {
          std::string alt = collapsed(attribute(n, "alt"));
          inline_(alt.empty() ? "[image]" : "[image " + alt + "]");
          continue;
        }
        case Kind::Cell:
          blank_ = true;
          break;
        default:
          break;
      }
      const bool block = kind == Kind::Block || kind == Kind::Pre;
      if (block) endParagraph();
      if (kind == Kind::Link) {
        link(n, depth, pre);
      } else {
        walk(n->children, depth + 1, pre || kind == Kind::Pre);
      }
      if (block) endParagraph();
    }
  }

  void endParagraph() {
    while (!current_.empty() && isAsciiBlank(current_.back())) current_.pop_back();
    if (!current_.empty()) page_.paragraphs.push_back(std::move(current_));
    current_.clear();
    blank_ = false;
  }

 private:
  void link(const xmlNode* n, int depth, bool pre) {
    const size_t start = current_.size();
    walk(n->children, depth + 1, pre);
    std::string url = resolveWebUrl(base_, collapsed(attribute(n, "href")));
    if (url.empty()) return;
    // The link's text is what it added to the paragraph (a link cannot span paragraphs: a block
    // inside it ends the paragraph, and the text after that is taken).
    std::string label = start <= current_.size() ? collapsed(current_.substr(start)) : collapsed(current_);
    page_.links.push_back({label, std::move(url)});
    // Built by appending: GCC 12 at -O3 takes "[" + std::string for an overlapping copy.
    std::string marker = "[";
    marker += std::to_string(page_.links.size());
    marker += ']';
    inline_(marker);
  }

  // A word of its own: one space before it unless at a paragraph's or line's start.
  void inline_(const std::string& word) {
    if (!current_.empty() && !isAsciiBlank(current_.back())) current_ += ' ';
    current_ += word;
    blank_ = false;
  }

  void text(std::string_view s, bool pre) {
    if (pre) {
      for (char c : s)
        if (c != '\r') current_ += c;
      return;
    }
    for (size_t i = 0; i < s.size();) {
      if (isAsciiBlank(s[i])) {
        blank_ = true;
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < s.size() && !isAsciiBlank(s[end])) ++end;
      if (blank_ && !current_.empty() && current_.back() != '\n' && current_.back() != ' ') current_ += ' ';
      blank_ = false;
      current_.append(s.data() + i, end - i);
      i = end;
    }
  }

  HtmlPage& page_;
  std::string base_;
  std::string current_;
  bool blank_ = false;
};

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// True when the page names its character set in a meta element near its start.
bool declaresCharset(std::string_view html) {
  std::string head(html.substr(0, 2048));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.find("charset") != std::string::npos || head.find("<?xml") != std::string::npos;
}

}  // namespace

bool isWebUrl(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return url[prefix.size()] != '/';
  };
  return starts("http://") || starts("https://");
}

std::string resolveWebUrl(const std::string& base, const std::string& ref) {
  if (ref.empty() || ref.find('\0') != std::string::npos) return {};
  xmlChar* built = xmlBuildURI(BAD_CAST ref.c_str(), base.empty() ? nullptr : BAD_CAST base.c_str());
  if (!built) return {};
  std::string out(reinterpret_cast<const char*>(built));
  xmlFree(built);
  for (char c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  return isWebUrl(out) ? out : std::string();
}

HtmlPage readHtml(std::string_view html, const std::string& baseUrl) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  HtmlPage page;
  if (html.empty() || html.size() > kMaxHtmlBytes) return page;
  // No network, no external entities (an HTML reader loads none anyway), errors recovered and
  // kept off the terminal. A page that names no character set is read as UTF-8.
  const int options = HTML_PARSE_NONET | HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(html.data(), static_cast<int>(html.size()),
                                                      baseUrl.empty() ? nullptr : baseUrl.c_str(),
                                                      declaresCharset(html) ? nullptr : "UTF-8", options));
  if (!doc) return page;
  Walker walker(page, baseUrl);
  if (const xmlNode* root = xmlDocGetRootElement(doc.get())) {
    // The title sits in the head, which the walk leaves out.
    for (const xmlNode* n = root->children; n && page.title.empty(); n = n->next) {
      if (n->type != XML_ELEMENT_NODE || !named(n, "head")) continue;
      for (const xmlNode* h = n->children; h; h = h->next)
        if (h->type == XML_ELEMENT_NODE && named(h, "title")) {
          page.title = collapsed(textOf(h));
          break;
        }
    }
    walker.walk(root, 0, false);
  }
  walker.endParagraph();
  return page;
}

std::vector<std::string> wrapText(const std::string& text, size_t columns) {
  if (columns == 0) columns = 1;
  std::vector<std::string> lines;
  auto isLead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    std::string cur;
    size_t curLen = 0;
    size_t i = 0;
    while (i < line.size()) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      size_t end = line.find(' ', i);
      if (end == std::string::npos) end = line.size();
      std::string_view word = line.substr(i, end - i);
      size_t len = 0;
      for (char c : word) len += isLead(c);
      if (curLen > 0 && curLen + 1 + len > columns) {
        lines.push_back(std::move(cur));
        cur.clear();
        curLen = 0;
      }
      // A word longer than a line is cut at character boundaries.
      while (len > columns) {
        size_t take = 0, n = 0;
        while (take < word.size() && (n < columns || !isLead(word[take]))) n += isLead(word[take++]);
        if (curLen > 0) {
          lines.push_back(std::move(cur));
          cur.clear();
          curLen = 0;
        }
        lines.emplace_back(word.substr(0, take));
        word.remove_prefix(take);
        len -= n;
      }
      if (!word.empty()) {
        if (curLen > 0) {
          cur += ' ';
          ++curLen;
        }
        cur.append(word);
        curLen += len;
      }
      i = end;
    }
    if (!cur.empty() || line.empty() || lines.empty()) lines.push_back(std::move(cur));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

}  // namespace ui
