// The online libraries over MCP.
#include "tools/books/online.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <vector>

#include "ai/transport/http.h"
#include "ai/transport/url.h"
#include "core/web/web_json.h"
#include "json/jsonw.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::tools::books {
namespace {

using core::web::WebJsonValue;

constexpr uint64_t kAnswerCap = 4u << 20;
constexpr auto kCallTime = std::chrono::seconds(30);
// Answers nested deeper than this below the top value are not read.
constexpr int kAnswerDepth = 16;
constexpr std::string_view kProtocolVersion = "2025-06-18";

const std::string* member_string(const WebJsonValue* v, std::string_view key) {
  const WebJsonValue* m = v ? v->member(key) : nullptr;
  return m ? m->string() : nullptr;
}

// The JSON text of a body: the body itself when it is JSON, else the first `data:` line of
// an event stream that answers the request (a server may send notifications before it).
std::string answer_json(std::string_view body) {
  const std::string_view lead = platform::trim_unicode_space_start(body);
  if (lead.starts_with("{")) return std::string(platform::trim_unicode_space(body));
  size_t at = 0;
  while (at < body.size()) {
    size_t lf = body.find('\n', at);
    std::string_view line = body.substr(at, lf == std::string_view::npos ? body.npos : lf - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("data:")) {
      const std::string_view data = platform::trim_unicode_space(line.substr(5));
      auto tree = core::web::parse_web_json(data, kAnswerDepth);
      if (tree && tree->object() && (tree->member("result") || tree->member("error")))
        return std::string(data);
    }
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return {};
}

// A JSON-RPC error object's sentence, or none when the tree has no `error`.
std::optional<std::string> rpc_error(const WebJsonValue& tree) {
  const WebJsonValue* error = tree.member("error");
  if (!error) return std::nullopt;
  const std::string* message = member_string(error, "message");
  return "mirrath: " + (message ? first_chars(*message, 300) : std::string("an error"));
}

struct Exchange {
  ai::HttpClient client;
  std::chrono::steady_clock::time_point deadline;
  std::string session, version = std::string(kProtocolVersion);

  std::expected<ai::HttpResponse, std::string> send(std::string_view method,
                                                    std::string_view body) {
    std::vector<ai::HttpHeader> headers = {{"content-type", "application/json"},
                                           {"accept", "application/json, text/event-stream"}};
    if (!session.empty()) {
      headers.push_back({"mcp-session-id", session});
      headers.push_back({"mcp-protocol-version", version});
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0))
      return std::unexpected(fmt::format("mirrath ({}): timed out", endpoint));
    auto answer = ai::http_request(client, method, headers, body, kAnswerCap,
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    if (!answer)
      return std::unexpected(fmt::format("mirrath ({}): {}", endpoint, answer.error().text));
    if (answer->status == 429)
      return std::unexpected(std::string("mirrath is rate limiting: try again in a moment"));
    if (answer->status < 200 || answer->status > 299)
      return std::unexpected(fmt::format("mirrath answered {}", answer->status));
    return std::move(*answer);
  }
  std::string endpoint;
};

std::string rpc_body(int id, std::string_view method, std::string_view params_json) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "jsonrpc");
  json::jsonw_string(w, "2.0");
  if (id >= 0) {
    json::jsonw_key(w, "id");
    json::jsonw_i64(w, id);
  }
  json::jsonw_key(w, "method");
  json::jsonw_string(w, method);
  if (!params_json.empty()) {
    json::jsonw_key(w, "params");
    json::jsonw_raw(w, params_json);
  }
  json::jsonw_end_object(w);
  return w.buf;
}

// Strict servers refuse a bare tools/call: the session is opened first, and its id and
// protocol version go with the later requests.
std::expected<void, std::string> open_session(Exchange& x) {
  auto init =
      x.send("POST", rpc_body(0, "initialize",
                              fmt::format(R"({{"protocolVersion":"{}","capabilities":{{}},)"
                                          R"("clientInfo":{{"name":"vexmoor","version":"1"}}}})",
                                          kProtocolVersion)));
  if (!init) return std::unexpected(init.error());
  if (auto id = ai::header_value(*init, "mcp-session-id")) x.session = std::string(*id);
  const std::string json = answer_json(platform::utf8_lossy(init->body));
  if (auto tree = core::web::parse_web_json(json, kAnswerDepth)) {
    if (auto error = rpc_error(*tree)) return std::unexpected(*error);
    if (const auto* v = member_string(tree->member("result"), "protocolVersion")) x.version = *v;
  }
  auto ready = x.send("POST", rpc_body(-1, "notifications/initialized", ""));
  if (!ready) return std::unexpected(ready.error());
  return {};
}

}  // namespace

std::expected<std::string, std::string> check_library_endpoint(
    const std::optional<std::string>& online) {
  if (!online) return std::unexpected(std::string(kNoOnlineLibrary));
  if (!ai::url_is_secure_or_local(*online))
    return std::unexpected(fmt::format("{}: https only (or localhost)", *online));
  return *online;
}

std::expected<std::string, std::string> read_library_answer(std::string_view body) {
  const std::string json = answer_json(platform::utf8_lossy(body));
  auto tree = core::web::parse_web_json(json, kAnswerDepth);
  if (!tree) return std::unexpected(std::string("mirrath answered with no JSON"));
  if (auto error = rpc_error(*tree)) return std::unexpected(*error);
  const WebJsonValue* result = tree->member("result");
  if (!result) return std::unexpected(std::string("mirrath answered with no result"));
  std::string texts;
  bool first = true;
  if (const WebJsonValue* content = result->member("content"))
    if (const auto* items = content->array())
      for (const auto& item : *items)
        if (const std::string* text = member_string(&item, "text")) {
          if (!first) texts += '\n';
          texts += *text;
          first = false;
        }
  const WebJsonValue* is_error = result->member("isError");
  if (is_error && is_error->boolean() && *is_error->boolean())
    return std::unexpected("mirrath: " + library_error_text(texts));
  return texts;
}

std::string library_error_text(std::string_view text) {
  std::string sentence;
  if (auto tree = core::web::parse_web_json(text, kAnswerDepth)) {
    const WebJsonValue* e =
        tree->object() && tree->member("error") ? tree->member("error") : &*tree;
    if (const std::string* message = member_string(e, "message"))
      sentence = first_chars(*message, 300);
    if (const std::string* hint = member_string(e, "hint"); hint && !hint->empty())
      sentence += " (" + first_chars(*hint, 200) + ")";
  }
  if (sentence.empty()) sentence = first_chars(platform::trim_unicode_space(text), 300);
  return sentence;
}

std::expected<std::string, std::string> post_library_tool(const std::string& endpoint,
                                                          std::string_view tool,
                                                          const std::string& arguments_json) {
  auto url = ai::parse_url(endpoint);
  if (!url) return std::unexpected(fmt::format("{}: {}", endpoint, url.error().text));
  Exchange x{ai::HttpClient(std::move(*url)),
             std::chrono::steady_clock::now() + kCallTime,
             {},
             std::string(kProtocolVersion),
             endpoint};
  if (auto opened = open_session(x); !opened) return std::unexpected(opened.error());
  json::JsonWriter params;
  json::jsonw_begin_object(params);
  json::jsonw_key(params, "name");
  json::jsonw_string(params, tool);
  json::jsonw_key(params, "arguments");
  json::jsonw_raw(params, arguments_json);
  json::jsonw_end_object(params);
  auto called = x.send("POST", rpc_body(1, "tools/call", params.buf));
  std::expected<std::string, std::string> answer =
      called ? read_library_answer(called->body) : std::unexpected(called.error());
  // The session is closed whatever the call gave; its own failure changes nothing.
  if (!x.session.empty()) (void)x.send("DELETE", "");
  return answer;
}

std::expected<std::vector<OnlineLibrary>, std::string> parse_library_list(std::string_view text) {
  auto tree = core::web::parse_web_json(text, kAnswerDepth);
  if (!tree) return std::unexpected(std::string("mirrath: the list of libraries is not JSON"));
  std::vector<OnlineLibrary> out;
  const WebJsonValue* libraries = tree->member("libraries");
  if (!libraries || !libraries->array()) return out;
  auto text_of = [](const WebJsonValue& item, std::string_view key) {
    const std::string* v = member_string(&item, key);
    return v ? *v : std::string();
  };
  for (const auto& item : *libraries->array()) {
    const std::string* id = member_string(&item, "library_id");
    if (!id) continue;
    std::string name = text_of(item, "name");
    out.push_back({*id, name.empty() ? *id : name, text_of(item, "slug"), text_of(item, "group")});
  }
  return out;
}

std::string write_library_cache(const std::vector<OnlineLibrary>& list) {
  std::string out;
  auto field = [&](std::string_view v, char end) {
    for (char c : v) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    out += end;
  };
  for (const auto& l : list) {
    field(l.library_id, '\t');
    field(l.slug, '\t');
    field(l.group, '\t');
    field(l.name, '\n');
  }
  return out;
}

std::optional<std::vector<OnlineLibrary>> read_library_cache(const std::string& path,
                                                             int64_t max_age_seconds) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (st.st_mtim.tv_sec > now || now - st.st_mtim.tv_sec > max_age_seconds) return std::nullopt;
  auto text = platform::read_file_text(path, kAnswerCap);
  if (!text || !platform::utf8_is_valid(*text)) return std::nullopt;
  std::vector<OnlineLibrary> out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::array<std::string_view, 4> f;
    size_t i = 0;
    for (; i < 3; ++i) {
      const size_t tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      f[i] = line.substr(0, tab);
      line = line.substr(tab + 1);
    }
    if (i < 3 || f[0].empty()) continue;
    f[3] = line;
    out.push_back({std::string(f[0]), std::string(f[3]), std::string(f[1]), std::string(f[2])});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::expected<BookService::OnlineRead, std::string> read_library_source(
    const std::string& endpoint, std::string_view source_id,
    std::optional<std::string_view> continuation, std::string_view scope) {
  std::string normal = scope.empty() ? "chunk" : std::string(scope);
  if (normal == "neighbours") normal = "neighbors";
  if (normal != "chunk" && normal != "section" && normal != "document" && normal != "neighbors")
    return std::unexpected(fmt::format("scope `{}`: chunk, neighbors or section", scope));
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "source_id");
  json::jsonw_string(w, source_id);
  json::jsonw_key(w, "scope");
  json::jsonw_string(w, normal);
  json::jsonw_key(w, "max_tokens");
  json::jsonw_u64(w, 3000);
  if (continuation) {
    json::jsonw_key(w, "continuation");
    json::jsonw_string(w, *continuation);
  }
  json::jsonw_end_object(w);
  auto answer = post_library_tool(endpoint, "read_source", w.buf);
  if (!answer) return std::unexpected(answer.error());
  const size_t lf = answer->find('\n');
  const std::string_view first = std::string_view(*answer).substr(0, lf);
  const std::string_view rest =
      lf == std::string::npos ? std::string_view() : std::string_view(*answer).substr(lf);
  BookService::OnlineRead read;
  auto line = parse_online_hit_line(first);
  if (!line) {
    read.text = *answer;
    return read;
  }
  std::string_view r = line->second;
  if (const size_t mark = r.find("continuation="); mark != std::string_view::npos) {
    std::string_view token = r.substr(mark + 13);
    while (token.ends_with(']')) token.remove_suffix(1);
    token = platform::trim_unicode_space(token);
    if (!token.empty()) read.next = std::string(token);
    r = r.substr(0, mark);
    r = r.substr(0, r.find('['));
  }
  read.title = std::string(platform::trim_unicode_space(r));
  std::string_view body = rest;
  while (body.starts_with('\n')) body.remove_prefix(1);
  read.text = std::string(platform::trim_unicode_space_end(body));
  return read;
}

}  // namespace vx::tools::books
