// HTML to text.
#include "core/web/html_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/extra.h"
#include "platform/text.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"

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
    int d = c >= '0' && c <= '9'                ? c - '0'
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

void append_decoded_text(std::string& out, std::string_view raw, bool pre) {
  // Printable ASCII other than '&' comes out as it is: such runs, most of a
  // page's text, are copied whole rather than decoded a character at a time.
  auto plain = [](unsigned char b) { return b > 0x20 && b < 0x7F && b != '&'; };
  size_t i = 0;
  while (i < raw.size()) {
    if (plain(static_cast<unsigned char>(raw[i]))) {
      size_t j = i + 1;
      while (j < raw.size() && plain(static_cast<unsigned char>(raw[j]))) ++j;
      out.append(raw.data() + i, j - i);
      i = j;
      continue;
    }
    if (!pre && is_ascii_space(raw[i])) {
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
      ++i;
      continue;
    }
    if (raw[i] == '&') {
      size_t semi = raw.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 31) {
        if (auto cp = reference(raw.substr(i + 1, semi - i - 1))) {
          push_text_char(out, *cp, pre);
          i = semi + 1;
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

std::string trim(std::string_view s) {
  return std::string(platform::trim_unicode_space_unchecked(s));
}

// The href of an "a" tag's attributes, when it has one.
std::optional<std::string> href_of(std::string_view attrs) {
  size_t i = 0;
  auto skip = [&](auto pred) {
    while (i < attrs.size() && pred(attrs[i])) ++i;
  };
  for (;;) {
    skip([](char c) { return is_ascii_space(c) || c == '/'; });
    size_t start = i;
    skip([](char c) {
      return !is_ascii_space(c) && c != '"' && c != '\'' && c != '/' && c != '=';
    });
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
    if (platform::eq_ignore_ascii_case(name, "href")) return std::string(value);
    if (i >= attrs.size()) return std::nullopt;
  }
}

bool is_block(std::string_view n) {
  static constexpr std::string_view kBlocks[] = {"p",          "div",   "section", "article",
                                                 "main",       "header", "blockquote", "ul",
                                                 "ol",         "table", "tr",      "dl",
                                                 "dt",         "dd"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), n) != std::end(kBlocks);
}

}  // namespace

std::optional<std::string> resolve_link(std::string_view href_raw, std::string_view page) {
  if (href_raw.size() > 4096 || page.size() > 4096) return std::nullopt;
  std::string decoded;
  append_decoded_text(decoded, href_raw, true);
  std::string href = trim(decoded);
  if (href.empty()) return std::nullopt;
  for (size_t i = 0; i < href.size();) {
    if (is_control(platform::decode_utf8_lenient(href, i))) return std::nullopt;
  }
  if (href.starts_with("http://") || href.starts_with("https://")) return href;
  size_t sep = page.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = page.substr(0, sep);
  std::string_view rest = page.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  authority = authority.substr(0, authority.find_first_of("?#"));
  if (href.starts_with("//")) return std::string(scheme) + ":" + href;
  if (href.starts_with("/"))
    return std::string(scheme) + "://" + std::string(authority) + href;
  if (std::string_view(href).substr(0, href.find('/')).find(':') != std::string_view::npos)
    return std::nullopt;
  if (href.starts_with("?") || href.starts_with("#")) {
    std::string_view base = page.substr(0, page.find('#'));
    base = base.substr(0, base.find('?'));
    return std::string(base) + href;
  }
  std::string_view path;
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
    path = rest.substr(slash + 1);
    path = path.substr(0, path.find_first_of("?#"));
  }
  size_t last = path.rfind('/');
  std::string_view dir = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
  std::string out = std::string(scheme) + "://" + std::string(authority) + "/" + std::string(dir);
  if (!dir.empty()) out += "/";
  return out + href;
}

std::expected<ConvertedPage, std::string> html_to_text(std::string_view html,
                                                       std::string_view page_url) {
  if (html.size() > kHtmlLimit)
    return std::unexpected("HTML page exceeds the 8 MiB conversion limit");
  std::string title, text;
  std::string raw_element, skipped;
  uint32_t skip_depth = 0;
  bool in_head = false, in_title = false, pre = false;
  std::optional<std::string> link;

  auto take_text = [&](std::string_view t) {
    if (!skipped.empty()) return;
    if (in_title)
      append_decoded_text(title, t, false);
    else if (!in_head)
      append_decoded_text(text, t, pre);
  };

  size_t i = 0;
  while (i < html.size()) {
    if (!raw_element.empty()) {
      size_t from = i;
      size_t end = std::string_view::npos;
      for (;;) {
        size_t at = html.find("</", from);
        if (at == std::string_view::npos) break;
        size_t after = at + 2 + raw_element.size();
        if (after < html.size() &&
            platform::eq_ignore_ascii_case(html.substr(at + 2, raw_element.size()), raw_element) &&
            (is_ascii_space(html[after]) || html[after] == '/' || html[after] == '>')) {
          end = html.find('>', after);
          break;
        }
        from = at + 2;
      }
      if (end == std::string_view::npos) break;
      i = end + 1;
      raw_element.clear();
      continue;
    }
    size_t lt = html.find('<', i);
    take_text(html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
    if (lt == std::string_view::npos) break;
    i = lt;
    if (html.substr(i).starts_with("<!--")) {
      size_t close = html.find("-->", i);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    if (i + 1 == html.size()) {
      take_text(html.substr(i));
      break;
    }
    size_t gt = std::string_view::npos;
    char quote = 0;
    for (size_t j = i + 1; j < html.size(); ++j) {
      char c = html[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        gt = j;
        break;
      }
    }
    if (gt == std::string_view::npos) {
      take_text(html.substr(i));
      break;
    }
    std::string_view whole = html.substr(i, gt - i + 1);
    std::string_view content = html.substr(i + 1, gt - i - 1);
    i = gt + 1;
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
      continue;
    }
    std::string name = ascii_lower(content.substr(0, name_len));
    bool formatting = false;
    if (!end_tag) {
      if (name == "script" || name == "style" || name == "noscript") {
        raw_element = name;
      } else if (!skipped.empty()) {
        if (name == skipped && skip_depth < UINT32_MAX) ++skip_depth;
      } else if (name == "template" || name == "nav" || name == "footer") {
        skipped = name;
        skip_depth = 1;
      } else if (name == "head") {
        in_head = true;
      } else if (name == "title") {
        in_title = true;
      } else {
        formatting = !in_head && !in_title;
      }
    } else {
      if (!skipped.empty()) {
        if (name == skipped && --skip_depth == 0) skipped.clear();
      } else if (name == "head") {
        in_head = false;
      } else if (name == "title") {
        in_title = false;
      } else {
        formatting = !in_head && !in_title;
      }
    }
    if (formatting) {
      if (name == "code") {
        if (!pre) text += '`';
      } else if (name == "pre") {
        paragraph_break(text);
        text += "```\n";
        pre = !end_tag;
      } else if (pre) {
      } else if (name == "a") {
        if (!end_tag) {
          auto href = href_of(content.substr(name_len));
          link = href ? resolve_link(*href, page_url) : std::nullopt;
        } else if (link) {
          text += " (" + *link + ")";
          link.reset();
        }
      } else if (name == "li") {
        line_break(text);
        if (!end_tag) text += "- ";
      } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        paragraph_break(text);
        if (!end_tag) text += std::string(name[1] - '0', '#') + " ";
      } else if (name == "br" || name == "hr") {
        line_break(text);
      } else if (is_block(name)) {
        paragraph_break(text);
      } else if (name == "td" || name == "th") {
        if (!text.empty() && text.back() != ' ' && text.back() != '\n') text += ' ';
      }
    }
    if (text.size() > kHtmlLimit)
      return std::unexpected("Converted HTML text exceeds the 8 MiB read limit");
  }
  return ConvertedPage{trim(title), trim(text)};
}

}  // namespace vx::core::web
