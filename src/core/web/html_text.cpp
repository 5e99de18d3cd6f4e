// HTML to text.
#include "core/web/html_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::web {
namespace {

bool is_ascii_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_alnum(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9');
}

bool is_control(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F);
}

void push_text_char(std::string& out, char32_t c, bool pre) {
  if (!pre && platform::is_unicode_space(c)) {
    if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
    return;
  }
  if (c == '\t' || c == '\n' || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F))) {
    platform::append_utf8(out, c);
  }
}

struct NamedRef {
  std::string_view name;
  char32_t cp;
};
constexpr std::array<NamedRef, 15> kNamed{{{"amp", U'&'},
                                           {"lt", U'<'},
                                           {"gt", U'>'},
                                           {"quot", U'"'},
                                           {"apos", U'\''},
                                           {"nbsp", U' '},
                                           {"copy", U'\u00A9'},
                                           {"reg", U'\u00AE'},
                                           {"hellip", U'\u2026'},
                                           {"mdash", U'\u2014'},
                                           {"ndash", U'\u2013'},
                                           {"lsquo", U'\u2018'},
                                           {"rsquo", U'\u2019'},
                                           {"ldquo", U'\u201C'},
                                           {"rdquo", U'\u201D'}}};

std::optional<char32_t> reference(std::string_view name) {
  for (const auto& n : kNamed)
    if (n.name == name) return n.cp;
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'                 ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return std::nullopt;
    v = v * base + d;
    if (v > UINT32_MAX) return std::nullopt;
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || is_control(static_cast<char32_t>(v)))
    return std::nullopt;
  return static_cast<char32_t>(v);
}

// Bytes that come out of a text run exactly as they stand: printable ASCII other than
// '&', and in preformatted text also space, TAB and LF.
constexpr auto kVerbatim = [] {
  std::array<std::array<bool, 256>, 2> t{};
  for (int pre = 0; pre < 2; ++pre) {
    for (int b = 0x21; b < 0x7F; ++b) t[pre][b] = b != '&';
    t[pre][' '] = t[pre]['\t'] = t[pre]['\n'] = pre == 1;
  }
  return t;
}();

// Length of the well-formed UTF-8 character at `p` when it comes out as it stands (no
// white space, no C1 control), else 0: the caller then decodes it the slow way.
size_t verbatim_utf8_len(const unsigned char* p, size_t left) {
  auto cont = [&](size_t k) { return k < left && (p[k] & 0xC0) == 0x80; };
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1) || (c == 0xC2 && p[1] <= 0xA0)) return 0;
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)) return 0;
    // U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 are spaces.
    if ((c == 0xE1 && p[1] == 0x9A && p[2] == 0x80) || (c == 0xE3 && p[1] == 0x80 && p[2] == 0x80))
      return 0;
    if (c == 0xE2 && p[1] == 0x80 && (p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF))
      return 0;
    if (c == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

void append_decoded_text(std::string& out, std::string_view raw, bool pre) {
  // Most of a page's text needs no decoding: runs of it are copied whole, a lone space
  // between words included, and only what remains goes a character at a time.
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  const size_t n = raw.size();
  const auto& verbatim = kVerbatim[pre ? 1 : 0];
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n) {
      if (verbatim[p[j]]) {
        ++j;
      } else if (p[j] == ' ' && j > i && p[j - 1] != ' ') {
        ++j;
      } else if (size_t len = p[j] >= 0xC2 ? verbatim_utf8_len(p + j, n - j) : 0) {
        j += len;
      } else {
        break;
      }
    }
    if (j > i) {
      out.append(raw.data() + i, j - i);
      i = j;
      if (i == n) break;
    }
    if (!pre && (is_ascii_space(raw[i]) || raw[i] == '\v')) {
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
      while (++i < n && (is_ascii_space(raw[i]) || raw[i] == '\v')) {
      }
      continue;
    }
    if (raw[i] == '&') {
      const size_t window = std::min<size_t>(31, n - i - 1);
      if (const void* semi = std::memchr(raw.data() + i + 1, ';', window)) {
        const size_t at = static_cast<const char*>(semi) - raw.data();
        if (auto cp = reference(raw.substr(i + 1, at - i - 1))) {
          push_text_char(out, *cp, pre);
          i = at + 1;
          continue;
        }
      }
    }
    char32_t c = platform::decode_utf8_lenient(raw, i);
    push_text_char(out, c, pre);
  }
}

void trim_trailing_spaces(std::string& out) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
}

void paragraph_break(std::string& out) {
  trim_trailing_spaces(out);
  if (out.empty() || out.ends_with("\n\n")) return;
  while (!out.ends_with("\n\n")) out += '\n';
}

void line_break(std::string& out) {
  trim_trailing_spaces(out);
  if (!out.empty() && out.back() != '\n') out += '\n';
}

void trim_in_place(std::string& s) {
  const std::string_view kept = platform::trim_unicode_space_unchecked(s);
  const size_t start = static_cast<size_t>(kept.data() - s.data());
  s.resize(start + kept.size());
  s.erase(0, start);
}

// The href of an "a" tag's attributes, when it has one.
std::optional<std::string_view> href_of(std::string_view attrs) {
  size_t i = 0;
  auto skip = [&](auto pred) {
    while (i < attrs.size() && pred(attrs[i])) ++i;
  };
  for (;;) {
    skip([](char c) { return is_ascii_space(c) || c == '/'; });
    size_t start = i;
    skip(
        [](char c) { return !is_ascii_space(c) && c != '"' && c != '\'' && c != '/' && c != '='; });
    if (i == start) return std::nullopt;
    std::string_view name = attrs.substr(start, i - start);
    skip(is_ascii_space);
    std::string_view value;
    if (i < attrs.size() && attrs[i] == '=') {
      ++i;
      skip(is_ascii_space);
      if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
        char q = attrs[i++];
        size_t end = attrs.find(q, i);
        if (end == std::string_view::npos) end = attrs.size();
        value = attrs.substr(i, end - i);
        i = std::min(end + 1, attrs.size());
      } else {
        size_t vs = i;
        skip([](char c) { return !is_ascii_space(c); });
        value = attrs.substr(vs, i - vs);
      }
    }
    if (platform::eq_ignore_ascii_case(name, "href")) return value;
    if (i >= attrs.size()) return std::nullopt;
  }
}

// The elements the scan treats apart from all others.
enum class Tag : uint8_t {
  Other,
  Script,
  Style,
  Noscript,
  Template,
  Nav,
  Footer,
  Head,
  Title,
  Code,
  Pre,
  A,
  Li,
  Heading,
  Break,
  Block,
  Cell
};

// Tag names are runs of ASCII letters and digits, so setting bit 0x20 lowers a letter
// and leaves a digit as it is: the name is matched in place, whatever its case.
bool name_is(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t k = 0; k < name.size(); ++k)
    if ((name[k] | 0x20) != lower[k]) return false;
  return true;
}

Tag classify(std::string_view name) {
  switch (name.size()) {
    case 1:
      if ((name[0] | 0x20) == 'a') return Tag::A;
      return (name[0] | 0x20) == 'p' ? Tag::Block : Tag::Other;
    case 2:
      if ((name[0] | 0x20) == 'h' && name[1] >= '1' && name[1] <= '6') return Tag::Heading;
      if (name_is(name, "li")) return Tag::Li;
      if (name_is(name, "br") || name_is(name, "hr")) return Tag::Break;
      if (name_is(name, "td") || name_is(name, "th")) return Tag::Cell;
      if (name_is(name, "ul") || name_is(name, "ol") || name_is(name, "tr") ||
          name_is(name, "dl") || name_is(name, "dt") || name_is(name, "dd"))
        return Tag::Block;
      return Tag::Other;
    case 3:
      if (name_is(name, "pre")) return Tag::Pre;
      if (name_is(name, "nav")) return Tag::Nav;
      if (name_is(name, "div")) return Tag::Block;
      return Tag::Other;
    case 4:
      if (name_is(name, "code")) return Tag::Code;
      if (name_is(name, "head")) return Tag::Head;
      if (name_is(name, "main")) return Tag::Block;
      return Tag::Other;
    case 5:
      if (name_is(name, "style")) return Tag::Style;
      if (name_is(name, "title")) return Tag::Title;
      if (name_is(name, "table")) return Tag::Block;
      return Tag::Other;
    case 6:
      if (name_is(name, "script")) return Tag::Script;
      if (name_is(name, "footer")) return Tag::Footer;
      if (name_is(name, "header")) return Tag::Block;
      return Tag::Other;
    case 7:
      if (name_is(name, "section") || name_is(name, "article")) return Tag::Block;
      return Tag::Other;
    case 8:
      if (name_is(name, "noscript")) return Tag::Noscript;
      if (name_is(name, "template")) return Tag::Template;
      return Tag::Other;
    case 10:
      return name_is(name, "blockquote") ? Tag::Block : Tag::Other;
    default:
      return Tag::Other;
  }
}

// Builds the absolute address of `href_raw` into `out`, using `scratch` for the decoded
// href, so that a page's many links reuse two buffers; false when there is none.
bool resolve_link_into(std::string& out, std::string& scratch, std::string_view href_raw,
                       std::string_view page) {
  out.clear();
  if (href_raw.size() > 4096 || page.size() > 4096) return false;
  scratch.clear();
  append_decoded_text(scratch, href_raw, true);
  trim_in_place(scratch);
  const std::string_view href = scratch;
  if (href.empty()) return false;
  for (size_t i = 0; i < href.size();) {
    if (is_control(platform::decode_utf8_lenient(href, i))) return false;
  }
  if (href.starts_with("http://") || href.starts_with("https://")) {
    out = href;
    return true;
  }
  size_t sep = page.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = page.substr(0, sep);
  std::string_view rest = page.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  authority = authority.substr(0, authority.find_first_of("?#"));
  if (href.starts_with("//")) {
    out.append(scheme).append(":").append(href);
    return true;
  }
  if (href.starts_with("/")) {
    out.append(scheme).append("://").append(authority).append(href);
    return true;
  }
  if (href.substr(0, href.find('/')).find(':') != std::string_view::npos) return false;
  if (href.starts_with("?") || href.starts_with("#")) {
    std::string_view base = page.substr(0, page.find('#'));
    base = base.substr(0, base.find('?'));
    out.append(base).append(href);
    return true;
  }
  std::string_view path;
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
    path = rest.substr(slash + 1);
    path = path.substr(0, path.find_first_of("?#"));
  }
  size_t last = path.rfind('/');
  std::string_view dir = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
  out.append(scheme).append("://").append(authority).append("/").append(dir);
  if (!dir.empty()) out += '/';
  out.append(href);
  return true;
}

// One page's scan: the markup read from the start, text taken between the tags, the title
// apart, and the tags that shape text written as Markdown's marks.
class HtmlScan {
 public:
  HtmlScan(std::string_view html, std::string_view page_url) : html_(html), page_url_(page_url) {
    // The text is rarely longer than the markup it came from; room for that much, most of
    // it never touched, spares the copies of growing a large page's text step by step.
    text_.reserve(html.size());
  }

  std::expected<ConvertedPage, std::string> run();

 private:
  // What a `<` began: the scan's end, markup passed over or taken as text, or a tag.
  enum class Markup : uint8_t { End, Passed, Tag };

  void take_text(std::string_view t);
  bool pass_raw_element();
  Markup scan_markup();
  size_t tag_end(size_t from) const;
  bool enter_or_leave(Tag tag, bool end_tag);
  void format(Tag tag, bool end_tag, std::string_view name, std::string_view attrs);

  const std::string_view html_;
  const std::string_view page_url_;
  size_t i_ = 0;  // where the scan is
  std::string title_, text_;
  std::string_view raw_element_;  // lower case, empty when none
  Tag skipped_ = Tag::Other;      // Other when nothing is skipped
  uint32_t skip_depth_ = 0;
  bool in_head_ = false, in_title_ = false, pre_ = false;
  std::string link_, link_scratch_;
  bool has_link_ = false;
};

std::expected<ConvertedPage, std::string> HtmlScan::run() {
  while (i_ < html_.size()) {
    if (!raw_element_.empty()) {
      if (!pass_raw_element()) break;
      continue;
    }
    size_t lt = html_.find('<', i_);
    take_text(html_.substr(i_, lt == std::string_view::npos ? std::string_view::npos : lt - i_));
    if (lt == std::string_view::npos) break;
    i_ = lt;
    const Markup markup = scan_markup();
    if (markup == Markup::End) break;
    if (markup == Markup::Passed) continue;
    if (text_.size() > kHtmlLimit)
      return std::unexpected("Converted HTML text exceeds the 8 MiB read limit");
  }
  trim_in_place(title_);
  trim_in_place(text_);
  return ConvertedPage{std::move(title_), std::move(text_)};
}

void HtmlScan::take_text(std::string_view t) {
  if (skipped_ != Tag::Other) return;
  if (in_title_)
    append_decoded_text(title_, t, false);
  else if (!in_head_)
    append_decoded_text(text_, t, pre_);
}

// A script, style or noscript element's body is passed over whole, to its end tag; false
// when it has none and the page ends inside it.
bool HtmlScan::pass_raw_element() {
  size_t from = i_;
  size_t end = std::string_view::npos;
  for (;;) {
    size_t at = html_.find("</", from);
    if (at == std::string_view::npos) break;
    size_t after = at + 2 + raw_element_.size();
    if (after < html_.size() &&
        platform::eq_ignore_ascii_case(html_.substr(at + 2, raw_element_.size()), raw_element_) &&
        (is_ascii_space(html_[after]) || html_[after] == '/' || html_[after] == '>')) {
      end = html_.find('>', after);
      break;
    }
    from = at + 2;
  }
  if (end == std::string_view::npos) return false;
  i_ = end + 1;
  raw_element_ = {};
  return true;
}

// From the `<` at the scan's place: a comment, text that only looks like markup, or a tag
// taken in.
HtmlScan::Markup HtmlScan::scan_markup() {
  if (html_.substr(i_).starts_with("<!--")) {
    size_t close = html_.find("-->", i_);
    if (close == std::string_view::npos) return Markup::End;
    i_ = close + 3;
    return Markup::Passed;
  }
  if (i_ + 1 == html_.size()) {
    take_text(html_.substr(i_));
    return Markup::End;
  }
  const size_t gt = tag_end(i_ + 1);
  if (gt == std::string_view::npos) {
    take_text(html_.substr(i_));
    return Markup::End;
  }
  std::string_view whole = html_.substr(i_, gt - i_ + 1);
  std::string_view content = html_.substr(i_ + 1, gt - i_ - 1);
  i_ = gt + 1;
  while (!content.empty() && is_ascii_space(content.front())) content.remove_prefix(1);
  bool end_tag = false;
  if (!content.empty() && content.front() == '/') {
    end_tag = true;
    content.remove_prefix(1);
    while (!content.empty() && is_ascii_space(content.front())) content.remove_prefix(1);
  }
  size_t name_len = 0;
  while (name_len < content.size() && is_alnum(content[name_len])) ++name_len;
  if (name_len == 0 || !is_alpha(content[0])) {
    if (!whole.starts_with("<!") && !whole.starts_with("<?")) take_text(whole);
    return Markup::Passed;
  }
  const std::string_view name = content.substr(0, name_len);
  const Tag tag = classify(name);
  if (enter_or_leave(tag, end_tag)) format(tag, end_tag, name, content.substr(name_len));
  return Markup::Tag;
}

// The `>` that closes a tag, outside quoted attribute values; none when the page ends first.
size_t HtmlScan::tag_end(size_t from) const {
  char quote = 0;
  for (size_t j = from; j < html_.size(); ++j) {
    char c = html_[j];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return j;
    }
  }
  return std::string_view::npos;
}

// The elements whose text is skipped or kept apart, entered or left; true when the tag
// shapes the text of the page.
bool HtmlScan::enter_or_leave(Tag tag, bool end_tag) {
  if (!end_tag) {
    if (tag == Tag::Script || tag == Tag::Style || tag == Tag::Noscript) {
      raw_element_ = tag == Tag::Script ? "script" : tag == Tag::Style ? "style" : "noscript";
    } else if (skipped_ != Tag::Other) {
      if (tag == skipped_ && skip_depth_ < UINT32_MAX) ++skip_depth_;
    } else if (tag == Tag::Template || tag == Tag::Nav || tag == Tag::Footer) {
      skipped_ = tag;
      skip_depth_ = 1;
    } else if (tag == Tag::Head) {
      in_head_ = true;
    } else if (tag == Tag::Title) {
      in_title_ = true;
    } else {
      return !in_head_ && !in_title_;
    }
    return false;
  }
  if (skipped_ != Tag::Other) {
    if (tag == skipped_ && --skip_depth_ == 0) skipped_ = Tag::Other;
  } else if (tag == Tag::Head) {
    in_head_ = false;
  } else if (tag == Tag::Title) {
    in_title_ = false;
  } else {
    return !in_head_ && !in_title_;
  }
  return false;
}

// A tag's mark in the text: code and preformatted fences, a link's address after its
// text, list items, headings, line and paragraph breaks, a space between cells.
void HtmlScan::format(Tag tag, bool end_tag, std::string_view name, std::string_view attrs) {
  if (tag == Tag::Code) {
    if (!pre_) text_ += '`';
  } else if (tag == Tag::Pre) {
    paragraph_break(text_);
    text_ += "```\n";
    pre_ = !end_tag;
  } else if (pre_) {
  } else if (tag == Tag::A) {
    if (!end_tag) {
      auto href = href_of(attrs);
      has_link_ = href && resolve_link_into(link_, link_scratch_, *href, page_url_);
    } else if (has_link_) {
      text_.append(" (").append(link_) += ')';
      has_link_ = false;
    }
  } else if (tag == Tag::Li) {
    line_break(text_);
    if (!end_tag) text_ += "- ";
  } else if (tag == Tag::Heading) {
    paragraph_break(text_);
    if (!end_tag) text_.append(static_cast<size_t>(name[1] - '0'), '#') += ' ';
  } else if (tag == Tag::Break) {
    line_break(text_);
  } else if (tag == Tag::Block) {
    paragraph_break(text_);
  } else if (tag == Tag::Cell) {
    if (!text_.empty() && text_.back() != ' ' && text_.back() != '\n') text_ += ' ';
  }
}

}  // namespace

std::expected<ConvertedPage, std::string> html_to_text(std::string_view html,
                                                       std::string_view page_url) {
  if (html.size() > kHtmlLimit)
    return std::unexpected("HTML page exceeds the 8 MiB conversion limit");
  return HtmlScan(html, page_url).run();
}

}  // namespace vx::core::web
