// web_fetch and web_search.
#include "tools/web/web_tools.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/permit/secret.h"
#include "core/web/client.h"
#include "json/jsonw.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/shell/spill.h"

namespace vx::tools {
namespace {

using namespace std::chrono_literals;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One percent-decoding; none when a '%' lacks its two hexadecimal bytes.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    // A '+' followed by one hexadecimal digit is read as that digit.
    int a = s[i + 1] == '+' ? 0 : hex(s[i + 1]);
    int b = hex(s[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return platform::utf8_lossy(out);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return out;
}

std::optional<std::string> header(const WebService::Response& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (lower(n) == name) return v;
  return std::nullopt;
}

std::optional<WebAnswer> deadline_check(const platform::CancelFlag* cancel,
                                        WebService::Deadline deadline) {
  if (cancel && cancel->is_set()) return WebAnswer{std::nullopt, "web_fetch cancelled", false};
  if (std::chrono::steady_clock::now() >= deadline)
    return WebAnswer{std::nullopt, "web_fetch deadline exceeded", false};
  return std::nullopt;
}

// A keyed service is only spoken to over https, or over plain http on this
// machine: anything else would send the key in the clear.
bool key_may_go_to(std::string_view url) {
  std::string u = lower(url);
  if (u.starts_with("https://")) return true;
  if (!u.starts_with("http://")) return false;
  std::string_view rest = std::string_view(u).substr(7);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string scrape_body(WebService::Fallback kind, std::string_view url) {
  std::string u = "\"";
  json::json_escape_append(u, url);
  u += "\"";
  switch (kind) {
    case WebService::Fallback::Firecrawl:
      return R"({"url":)" + u + R"(,"formats":["markdown"],"onlyMainContent":true})";
    case WebService::Fallback::Onion:
      return R"({"data":{"type":"parse-requests","attributes":{"input":)" + u +
             R"(,"mode":"fast","output-format":"markdown"}}})";
    case WebService::Fallback::ContextDev:
      return R"({"url":)" + u +
             R"(,"formats":{"markdown":true},"sharedParams":{"mainContentOnly":true}})";
    case WebService::Fallback::Captcha:
      return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"scrape_page","arguments":{"url":)" +
             u + R"(,"solve_captcha":false}}})";
    case WebService::Fallback::Other:
      break;
  }
  return {};
}

std::expected<WebAnswer, WebAnswer> fetch_fallback(WebService& web, const std::string& url,
                                                   const std::string& direct,
                                                   const platform::CancelFlag* cancel,
                                                   WebService::Deadline deadline) {
  auto fb = web.fallback();
  auto fail = [](std::string text) {
    return std::unexpected(WebAnswer{std::nullopt, std::move(text), false});
  };
  if (!fb) {
    return fail(fmt::format(
        "{}. {}", direct,
        "Set ONION_API_KEY or configure fetch_fallback with a keyed scrape service; fetch_fallback "
        "= off disables fallback."));
  }
  if (fb->kind == WebService::Fallback::Other) {
    return fail(
        "fetch_fallback must name one of the scrape services firecrawl, onion, context or "
        "rucaptcha, or be \"off\"");
  }
  std::string key(platform::trim_unicode_space_unchecked(fb->key));
  if (key.empty()) {
    return fail(
        fmt::format("{} fallback requires a key; set {} or configure fetch_fallback. Anonymous "
                    "requests and CAPTCHA bypass are "
                    "not supported.",
                    fb->label, fb->key_variable));
  }
  if (std::any_of(key.begin(), key.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
    return fail(fmt::format("{} key contains invalid header characters; check {}", fb->label,
                            fb->key_variable));
  std::string base = fb->base ? *fb->base : web.default_scrape_base(fb->kind);
  while (base.ends_with('/')) base.pop_back();
  const char* path = fb->kind == WebService::Fallback::Firecrawl    ? "/scrape"
                     : fb->kind == WebService::Fallback::Onion      ? "/parse-requests"
                     : fb->kind == WebService::Fallback::ContextDev ? "/web/scrape"
                                                                    : "/mcp";
  std::string target = base + path;
  if (!key_may_go_to(target)) {
    return fail(fmt::format(
        "{} fallback address {} is refused: its key is sent only over https, or over http to this "
        "machine",
        fb->label, base));
  }
  WebService::Headers headers = {{"Authorization", "Bearer " + key}};
  headers.emplace_back("Content-Type", fb->kind == WebService::Fallback::Onion
                                           ? "application/vnd.api+json"
                                           : "application/json");
  headers.emplace_back("Accept", fb->kind == WebService::Fallback::Captcha
                                     ? "application/json, text/event-stream"
                                     : "application/json");
  headers.emplace_back("Accept-Encoding", "identity");
  auto resp = web.scrape_post(target, headers, scrape_body(fb->kind, url), cancel, deadline);
  if (auto d = deadline_check(cancel, deadline)) return std::unexpected(*d);
  if (!resp) return fail(resp.error());
  auto page = web.read_scrape_answer(fb->kind, *resp, target, headers, cancel, deadline);
  if (auto d = deadline_check(cancel, deadline)) return std::unexpected(*d);
  if (!page) return fail(page.error());
  WebAnswer a;
  a.text = web.format_results("web_fetch", web.page_answer(url, page->first, fb->label));
  a.cost_partial = true;
  return a;
}

}  // namespace

std::optional<std::string> guard_web_secrets(std::string_view text) {
  std::string current(text);
  for (int round = 0; round < 3; ++round) {
    if (core::permit::contains_secret(current))
      return "web: refusing a query or URL containing credentials";
    if (round == 2 || current.find('%') == std::string::npos) return std::nullopt;
    auto decoded = percent_decode(current);
    if (!decoded) return std::nullopt;
    current = std::move(*decoded);
  }
  return std::nullopt;
}

std::expected<WebAnswer, WebAnswer> tool_web_fetch(WebService& web, std::string_view url_in,
                                                   const platform::CancelFlag* cancel) {
  auto fail = [](std::string text) {
    return std::unexpected(WebAnswer{std::nullopt, std::move(text), false});
  };
  if (auto refusal = guard_web_secrets(url_in)) return fail(*refusal);
  if (url_in.size() > core::web::kMaxUrlBytes)
    return fail(fmt::format(
        "web_fetch: the URL is {} bytes long, longer than the {} bytes an address may have",
        url_in.size(), core::web::kMaxUrlBytes));
  auto url = web.normalize_url(url_in);
  if (!url) return fail("web_fetch: expected a public HTTP(S) URL without credentials");
  std::string key = "fetch:" + *url;
  if (auto cached = web.lookup_cache(key)) return WebAnswer{0, *cached, false};
  auto deadline = std::chrono::steady_clock::now() + 120s;
  if (auto d = deadline_check(cancel, deadline)) return std::unexpected(*d);

  auto finish = [&](WebAnswer a) -> std::expected<WebAnswer, WebAnswer> {
    if (auto d = deadline_check(cancel, deadline)) return std::unexpected(*d);
    web.store_cache(key, a.text);
    return a;
  };
  auto fallback = [&](const std::string& direct) -> std::expected<WebAnswer, WebAnswer> {
    auto r = fetch_fallback(web, *url, direct, cancel, deadline);
    if (!r) return r;
    return finish(std::move(*r));
  };

  auto resp = web.get(*url,
                      {{"Accept-Encoding", "identity"},
                       {"Accept", "text/html, text/plain, text/markdown, application/json"}},
                      cancel, deadline);
  if (auto d = deadline_check(cancel, deadline)) return std::unexpected(*d);
  if (!resp)
    return fail(
        "Direct page request failed or the URL was refused; check the public URL and connection");
  if (resp->status < 200 || resp->status > 299)
    return fallback(fmt::format("Direct page returned HTTP {}", resp->status));
  if (auto enc = header(*resp, "content-encoding");
      enc && !platform::trim_unicode_space_unchecked(*enc).empty() &&
      lower(platform::trim_unicode_space_unchecked(*enc)) != "identity")
    return fallback(
        "The page ignored Accept-Encoding: identity; compressed pages are not supported");
  std::optional<std::string> media;
  if (auto ct = header(*resp, "content-type"))
    media = lower(
        platform::trim_unicode_space_unchecked(std::string_view(*ct).substr(0, ct->find(';'))));
  if (media && media->empty()) media.reset();
  static constexpr std::string_view kText[] = {
      "text/html",       "text/json",        "text/plain",           "text/markdown",
      "text/x-markdown", "application/json", "application/xhtml+xml"};
  bool textual = !media ||
                 std::find(std::begin(kText), std::end(kText), *media) != std::end(kText) ||
                 media->ends_with("+json");
  if (!textual || web.looks_binary(resp->body))
    return fail(
        "Binary documents (including PDF) are not supported by web_fetch; use a text or HTML page");
  auto text = web.decode_page_text(resp->body);
  if (!text) return fail(text.error());
  if (platform::trim_unicode_space_unchecked(*text).empty())
    return fallback("The page returned an empty response");
  bool html = media ? (*media == "text/html" || *media == "application/xhtml+xml")
                    : web.looks_like_html(*text);
  WebService::Page page{"", *text};
  if (html) {
    auto converted = web.html_to_text(*text, *url);
    if (!converted) return fail(converted.error());
    if (web.is_challenge_page(*converted))
      return fallback("The page returned a browser verification or access-denied challenge");
    if (web.lacks_readable_text(converted->text))
      return fallback("The HTML page has no readable content; it may require JavaScript");
    page = std::move(*converted);
  }
  return finish(WebAnswer{
      0, web.format_results("web_fetch", web.page_answer(*url, page, std::nullopt)), false});
}

std::expected<WebAnswer, WebAnswer> tool_web_search(WebService& web, std::string_view query,
                                                    bool raw, const platform::CancelFlag* cancel) {
  auto fail = [](std::string text) {
    return std::unexpected(WebAnswer{std::nullopt, std::move(text), false});
  };
  if (auto refusal = guard_web_secrets(query)) return fail(*refusal);
  if (query.size() > 4096 || platform::trim_unicode_space_unchecked(query).empty())
    return fail("web_search: query must be 1..4096 bytes");
  std::string key = fmt::format("search:{}:{}", raw ? "true" : "false", query);
  if (auto cached = web.lookup_cache(key)) return WebAnswer{0, *cached, false};
  auto deadline = std::chrono::steady_clock::now() + 120s;
  auto accounts = web.search_accounts();
  if (accounts.empty()) return fail("web_search: add a search account or API key");
  std::optional<uint64_t> total;
  bool partial = false;
  std::string last_error;
  auto with_costs = [&](std::string text) {
    if (partial)
      text += " [Some attempt costs are unknown; reported cost is only the known subtotal.]";
    return std::unexpected(WebAnswer{total, std::move(text), partial});
  };
  for (const auto& account : accounts) {
    if (cancel && cancel->is_set()) return with_costs("web_search: interrupted");
    auto attempt = web.search(account, query, raw, cancel, deadline);
    if (attempt.cost) {
      uint64_t t = total.value_or(0);
      total = t + *attempt.cost < t ? UINT64_MAX : t + *attempt.cost;
    } else {
      partial = true;
    }
    if (attempt.result) {
      for (const auto& hit : attempt.result->second) web.remember_url(hit.url);
      std::string text = web.format_results(
          account.label, WebService::Results{attempt.result->first, attempt.result->second});
      web.store_cache(key, text);
      if (partial)
        text +=
            "\n[Some search attempt costs are unknown; reported cost is only the known subtotal.]";
      return WebAnswer{total, std::move(text), partial};
    }
    last_error = attempt.result.error();
    bool pass_on = false;
    for (const char* mark : {"HTTP 401", "HTTP 403", "HTTP 429", "HTTP 5", "request failed",
                             "service reported an error"})
      pass_on = pass_on || last_error.find(mark) != std::string::npos;
    if (!pass_on) break;
  }
  return with_costs(last_error);
}

core::ToolOutput web_tool(const ToolContext& ctx, std::string_view name, const ToolArgs& args) {
  bool fetch = name == "web_fetch";
  const std::string* text = arg_string(args, fetch ? "url" : "query");
  if (!text)
    return core::ToolOutput::error(
        fmt::format("a required argument is missing: {}", fetch ? "url" : "query"));
  if (auto refusal = guard_web_secrets(*text)) return core::ToolOutput::error(*refusal);
  const platform::CancelFlag* cancel = ctx.cancel ? &*ctx.cancel : nullptr;
  auto r = fetch ? tool_web_fetch(*ctx.web, *text, cancel)
                 : tool_web_search(*ctx.web, *text, arg_bool(args, "raw").value_or(false), cancel);
  core::ToolOutput out;
  const WebAnswer& a = r ? *r : r.error();
  out.cost = a.cost;
  out.cost_partial = a.cost_partial;
  out.text = a.text;
  out.is_error = !r;
  if (r && out.text.size() > ctx.tool_output_bytes) {
    size_t cut = ctx.tool_output_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out.text[cut]) & 0xC0) == 0x80) --cut;
    auto spill = open_spill_file("web");
    std::string whole = std::move(out.text);
    out.text = whole.substr(0, cut);
    if (spill) {
      write_spill(*spill, whole);
      out.text += truncation_note(*spill);
    } else {
      out.text += "\n[web output truncated; spill could not be created]";
    }
  }
  return out;
}

}  // namespace vx::tools
