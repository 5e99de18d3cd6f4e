// The reader stops at the first bad line, then checks the servers in file order;
// no escapes and no general TOML: what the person writes is what is used. The
// one array is `args`, on one line, as a person who knows TOML writes it.
#include "mcp/config.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "ai/transport/url.h"
#include "core/child_env.h"
#include "platform/text/unicode_space.h"

namespace vx::mcp {
namespace {

using platform::trim_unicode_space;

// The content before a `#` outside quoted texts. A text opens where a value or an array's
// item begins (after `=`, `[` or `,`) and is read as `args_array` reads it: "…" with \" and
// \\ inside, '…' as written; a quote inside a bare word opens nothing.
std::string_view strip_comment(std::string_view line) {
  char quote = 0;
  char last = 0;  // the last byte outside a text that is not a blank
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == '\\' && quote == '"')
        ++i;
      else if (c == quote)
        last = std::exchange(quote, 0);
      continue;
    }
    if (c == '#') return line.substr(0, i);
    if ((c == '"' || c == '\'') && (last == '=' || last == '[' || last == ',')) {
      quote = c;
      continue;
    }
    if (c != ' ' && c != '\t') last = c;
  }
  return line;
}

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

std::vector<std::string> split_words(std::string_view v) {
  std::vector<std::string> out;
  while (!v.empty()) {
    if (size_t n = platform::unicode_space_at(v); n > 0) {
      v.remove_prefix(n);
      continue;
    }
    size_t end = 0;
    while (end < v.size() && platform::unicode_space_at(v.substr(end)) == 0) ++end;
    out.emplace_back(v.substr(0, end));
    v.remove_prefix(end);
  }
  return out;
}

// `args` written as a TOML array on one line: quoted texts ("…" with \" and
// \\ as its only escapes, or '…' taken as written) between commas; a comma
// may end the list. Nothing when the array is not of that form.
std::optional<std::vector<std::string>> args_array(std::string_view v) {
  if (v.size() < 2 || v.front() != '[' || v.back() != ']') return std::nullopt;
  v = v.substr(1, v.size() - 2);
  std::vector<std::string> out;
  size_t i = 0;
  auto skip_space = [&] {
    while (i < v.size())
      if (size_t n = platform::unicode_space_at(v.substr(i)); n > 0)
        i += n;
      else
        break;
  };
  skip_space();
  while (i < v.size()) {
    const char quote = v[i++];
    if (quote != '"' && quote != '\'') return std::nullopt;
    std::string item;
    bool closed = false;
    while (i < v.size() && !closed) {
      const char c = v[i++];
      if (c == quote) {
        closed = true;
      } else if (c == '\\' && quote == '"') {
        if (i == v.size() || (v[i] != '"' && v[i] != '\\')) return std::nullopt;
        item += v[i++];
      } else {
        item += c;
      }
    }
    if (!closed) return std::nullopt;
    out.push_back(std::move(item));
    skip_space();
    if (i == v.size()) break;
    if (v[i++] != ',') return std::nullopt;
    skip_space();
  }
  return out;
}

bool header_ok(std::string_view v) {
  const size_t colon = v.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : v.substr(0, colon))
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return false;
  return v.find_first_of("\r\n") == std::string_view::npos;
}

// Decimal digits with an optional sign, fraction and exponent; no inf, nan or hex.
std::optional<double> parse_seconds(std::string_view v) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    return i - start;
  };
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  size_t whole = digits();
  size_t frac = 0;
  if (i < v.size() && v[i] == '.') {
    ++i;
    frac = digits();
  }
  if (whole + frac == 0) return std::nullopt;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != v.size()) return std::nullopt;
  return std::strtod(std::string(v).c_str(), nullptr);
}

std::optional<std::string> read_line(std::vector<McpServerConfig>& servers, size_t number,
                                     std::string_view raw) {
  std::string_view content = trim_unicode_space(strip_comment(raw));
  if (content.empty()) return std::nullopt;
  if (content == "[[server]]") {
    servers.emplace_back();
    return std::nullopt;
  }
  if (content.front() == '[') return fmt::format("line {}: unknown section `{}`", number, content);
  if (servers.empty())
    return fmt::format("line {}: a field outside a `[[server]]` section", number);
  const size_t eq = content.find('=');
  if (eq == std::string_view::npos) return fmt::format("line {}: expected `key = value`", number);
  const std::string_view key = trim_unicode_space(content.substr(0, eq));
  const std::string_view written = trim_unicode_space(content.substr(eq + 1));
  const std::string_view value = unquote(written);
  McpServerConfig& s = servers.back();
  if (key == "name")
    s.name = value;
  else if (key == "summary")
    s.summary = value;
  else if (key == "command")
    s.command = value;
  else if (key == "url")
    s.url = value;
  else if (key == "token_env")
    s.token_env = value;
  else if (key == "token_file")
    s.token_file = value;
  else if (key == "args" && written.starts_with('[')) {
    auto list = args_array(written);
    if (!list)
      return fmt::format(
          "line {}: `args` is words, or an array of quoted texts on one line such as [\"-y\", "
          "\"server\"], and `{}` is not",
          number, written);
    s.args = std::move(*list);
  } else if (key == "args")
    s.args = split_words(value);
  else if (key == "header") {
    if (!header_ok(value))
      return fmt::format("line {}: `header` is `name: value` on one line, and `{}` is not", number,
                         value);
    s.header.emplace_back(value);
  } else if (key == "timeout") {
    std::string_view v = value;
    while (!v.empty() && v.back() == 's') v.remove_suffix(1);
    auto secs = parse_seconds(trim_unicode_space(v));
    if (!secs || !(*secs > 0) || !std::isfinite(*secs) || *secs >= 1e9)
      return fmt::format("line {}: `timeout` is seconds, a positive number, and `{}` is not",
                         number, value);
    s.timeout = std::chrono::nanoseconds(static_cast<int64_t>(std::llround(*secs * 1e9)));
  } else {
    return fmt::format("line {}: unknown field `{}`", number, key);
  }
  return std::nullopt;
}

// The host of a url that has passed the scheme test: brackets dropped.
std::string_view url_host(std::string_view url) {
  std::string_view rest = url.substr(url.find("://") + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.starts_with('[')) {
    if (size_t close = authority.find(']'); close != std::string_view::npos)
      return authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

std::optional<std::string> check_url_server(const McpServerConfig& s) {
  if (!s.args.empty())
    return fmt::format("server `{}`: `args` is for a `command`, a `url` takes none", s.name);
  if (!s.token_env.empty() && !s.token_file.empty())
    return fmt::format(
        "server `{}`: `token_env` and `token_file` name the same token — one of them", s.name);
  const size_t sep = s.url.find("://");
  const std::string bad_scheme =
      fmt::format("server `{}`: `url` must be http:// or https://", s.name);
  if (sep == std::string::npos) return bad_scheme;
  std::string_view rest = std::string_view(s.url).substr(sep + 3);
  if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos)
    return fmt::format(
        "server `{}`: credentials go in `token_env` or `token_file`, not in the `url`", s.name);
  const std::string_view scheme = std::string_view(s.url).substr(0, sep);
  if (scheme != "http" && scheme != "https") return bad_scheme;
  if (scheme == "http" && !ai::is_loopback_host(url_host(s.url))) {
    if (!s.token_env.empty() || !s.token_file.empty())
      return fmt::format("server `{}`: a token goes over https only (or to localhost)", s.name);
    // A header is as likely to carry a credential as the token fields are.
    if (!s.header.empty())
      return fmt::format("server `{}`: a `header` goes over https only (or to localhost)", s.name);
  }
  if (!s.token_env.empty()) core::add_extra_secret_name(s.token_env);
  return std::nullopt;
}

std::optional<std::string> check_server(const std::vector<McpServerConfig>& servers, size_t i) {
  const McpServerConfig& s = servers[i];
  if (s.name.empty() || s.command.empty() == s.url.empty())
    return fmt::format("server `{}`: a `name` and exactly one of `command` or `url` are needed",
                       s.name);
  if (!s.url.empty()) {
    if (auto e = check_url_server(s)) return e;
  } else if (!s.token_env.empty() || !s.token_file.empty() || !s.header.empty()) {
    return fmt::format("server `{}`: `token_env`, `token_file` and `header` are for a `url` server",
                       s.name);
  }
  for (size_t k = 0; k < i; ++k)
    if (servers[k].name == s.name) return fmt::format("server `{}` is described twice", s.name);
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<McpServerConfig>, std::string> read_mcp_config(std::string_view text) {
  std::vector<McpServerConfig> servers;
  size_t number = 0;
  while (true) {
    const size_t lf = text.find('\n');
    if (lf == std::string_view::npos && text.empty() && number > 0) break;
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    if (auto e = read_line(servers, number, line)) return std::unexpected(std::move(*e));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  for (size_t i = 0; i < servers.size(); ++i)
    if (auto e = check_server(servers, i)) return std::unexpected(std::move(*e));
  return servers;
}

bool same_launch(const McpServerConfig& a, const McpServerConfig& b) {
  return a.command == b.command && a.args == b.args && a.url == b.url &&
         a.token_env == b.token_env && a.token_file == b.token_file && a.header == b.header &&
         a.timeout == b.timeout;
}

}  // namespace vx::mcp
