// Page checks and the page block.
#include "core/web/page.h"

#include <fmt/format.h>

#include <chrono>

#include "core/providers/extra.h"
#include "core/web/client.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::web {
namespace {

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

bool looks_binary(std::string_view b) {
  if (b.starts_with("%PDF-") || b.starts_with("PK\x03\x04") || b.starts_with("\x89PNG") ||
      b.starts_with("\xFF\xD8\xFF"))
    return true;
  for (unsigned char c : b)
    if (c < 32 && c != 9 && c != 10 && c != 12 && c != 13) return true;
  return false;
}

std::expected<std::string, std::string> decode_page_text(std::string_view body) {
  if (body.size() > kWebBodyLimit) return std::unexpected("Page text exceeds the 8 MiB read limit");
  std::string text = platform::utf8_lossy(body);
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

bool is_compressed_encoding(std::string_view value) {
  std::string_view v = platform::trim_unicode_space_unchecked(value);
  return !v.empty() && !platform::eq_ignore_ascii_case(v, "identity");
}

bool looks_like_html(std::string_view text) {
  for (;;) {
    if (!text.empty() && (text[0] == '\t' || text[0] == '\n' || text[0] == '\r' || text[0] == ' '))
      text.remove_prefix(1);
    else if (text.starts_with("\xEF\xBB\xBF"))
      text.remove_prefix(3);
    else
      break;
  }
  std::string head = ascii_lower(text.substr(0, 128));
  for (std::string_view start :
       {"<!doctype html", "<html", "<head", "<body", "<title", "<div", "<p>"})
    if (head.starts_with(start)) return true;
  return false;
}

bool is_challenge_page(std::string_view title_in, std::string_view text) {
  if (text.size() > 1200) return false;
  std::string title = ascii_lower(platform::trim_unicode_space_unchecked(title_in));
  if (title == "robot or human?" || title == "just a moment..." ||
      title == "just a moment\u2026" || title == "attention required! | cloudflare")
    return true;
  std::string x = ascii_lower(text);
  if (title == "access denied" &&
      (contains(x, "you don't have permission") || contains(x, "you do not have permission") ||
       contains(x, "request blocked")))
    return true;
  if (contains(x, "checking your browser before accessing")) return true;
  if (contains(x, "performing security verification")) return true;
  if (contains(x, "verify you are human") && contains(x, "cloudflare")) return true;
  if (contains(x, "enable javascript and cookies to continue"))
    return contains(ascii_lower(title_in), "moment");
  return false;
}

bool needs_javascript(std::string_view text) {
  std::string t = ascii_lower(platform::trim_unicode_space_unchecked(text));
  return t.empty() || t == "loading" || t == "loading..." || t == "loading\u2026" ||
         t == "please enable javascript" || t == "you need to enable javascript to run this app.";
}

FetchBlock build_fetch_block(std::string_view url, std::string_view title_in,
                             std::string_view text, std::optional<std::string_view> via) {
  std::string title = platform::trim_unicode_space_unchecked(title_in).empty()
                          ? std::string(url)
                          : std::string(title_in);
  auto now = std::chrono::system_clock::now();
  auto days = std::chrono::floor<std::chrono::days>(now);
  if (now.time_since_epoch().count() < 0) days = {};
  std::chrono::year_month_day ymd{days};
  std::string date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()),
                                 static_cast<unsigned>(ymd.day()));
  std::string note = via ? fmt::format(" via {}", *via) : std::string();
  return {title, fmt::format("{}\nRetrieved {}{} (retrieval date, not publication date).\n\n{}",
                             title, date, note, text)};
}

}  // namespace vx::core::web
