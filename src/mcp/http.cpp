// One connection per server, reused between exchanges; a kept connection is
// looked at before reuse, since a request posted again after a silent failure
// could run a tool twice.
#include "mcp/http.h"

#include <fmt/format.h>
#include <poll.h>

#include "ai/transport/stream.h"
#include "json/jsonw.h"
#include "platform/process.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::mcp {
namespace {

constexpr auto npos = std::string::npos;

// A kept connection the server has closed, or written to unasked, is no
// longer one to post on.
bool idle_connection_sound(const ai::HttpClient& client) {
  if (client.connection.is_none()) return false;
  pollfd p{client.connection.fd(), POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

std::string fallback_answer(std::string_view id, std::string_view text) {
  std::string out =
      fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":-32000,"message":")", id);
  json::json_escape_append(out, text);
  out += "\"}}";
  return out;
}

struct Exchange {
  ai::StreamOutcome outcome;
  std::string body;
  bool over = false;
};

Exchange post(HttpWorkerState& st, std::string_view bytes, bool request) {
  std::vector<ai::HttpHeader> headers = st.headers;
  if (!st.client.watched_header_value.empty())
    headers.push_back({"mcp-session-id", st.client.watched_header_value});
  Exchange ex;
  auto receiver = [&](std::string_view piece) {
    return collect_answer_piece(ex.body, ex.over, piece);
  };
  if (!st.client.connection.is_none() && !idle_connection_sound(st.client))
    st.client.connection.drop();
  const bool kept = !st.client.connection.is_none();
  ex.outcome = ai::http_stream_post(st.client, headers, bytes, kept, receiver);
  // A notification may go again on a new connection; a request may not, since
  // the server may have read it before the connection failed.
  if (kept && !request && ex.outcome.status == ai::StreamStatus::FailedBeforeAnswer) {
    st.client.connection.drop();
    ex.body.clear();
    ex.over = false;
    ex.outcome = ai::http_stream_post(st.client, headers, bytes, false, receiver);
  }
  return ex;
}

// The server has forgotten the session id we hold: the usual answer is 404,
// while the SDK's sample servers (server-everything among them) answer 400
// with a sentence that says so.
bool session_lost(const ai::HttpError& e) {
  return e.status == 404 ||
         (e.status == 400 && e.text.find("No valid session ID provided") != std::string::npos);
}

// A new session: the handshake's request (its answer read and dropped, the client has
// had its own) and its notification. False when the server did not take it.
bool renew_session(HttpWorkerState& st, const std::string& hello, const std::string& hello_done) {
  Exchange ex = post(st, hello, true);
  if (ex.outcome.status != ai::StreamStatus::Finished || st.client.watched_header_value.empty())
    return false;
  if (!hello_done.empty()) (void)post(st, hello_done, false);
  return true;
}

}  // namespace

bool collect_answer_piece(std::string& body, bool& over, std::string_view piece) {
  if (body.size() + piece.size() > kAnswerBodyLimit)
    over = true;
  else if (!over)
    body.append(piece);
  return true;
}

std::vector<std::string> event_stream_messages(std::string_view text) {
  std::vector<std::string> out;
  std::string data;
  bool collecting = false;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      if (collecting) out.push_back(std::move(data));
      data.clear();
      collecting = false;
    } else if (line.starts_with("data:")) {
      std::string_view rest = line.substr(5);
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      if (collecting) data.push_back('\n');
      data.append(rest);
      collecting = collecting || !rest.empty();
    }
  }
  return out;
}

void mcp_http_worker(HttpWorkerState st) {
  // The client's handshake as it went, made again when the server loses the session.
  std::string hello, hello_done;
  while (auto item = st.queue->recv()) {
    st.client.cancel = item->cancel;
    if (item->id && hello.empty() && item->bytes.find(R"("method":"initialize")") != npos)
      hello = item->bytes;
    else if (!item->id && hello_done.empty() &&
             item->bytes.find(R"("method":"notifications/initialized")") != npos)
      hello_done = item->bytes;
    const bool held_session = !st.client.watched_header_value.empty();
    Exchange ex = post(st, item->bytes, item->id.has_value());
    bool finished = ex.outcome.status == ai::StreamStatus::Finished;
    if (!finished && held_session && session_lost(ex.outcome.error)) {
      // The server forgot the session (it was restarted, or it expired): the id is
      // forgotten and a new session begun with the same handshake; the server never ran
      // the message it did not know the session of, so it goes once more.
      st.client.watched_header_value.clear();
      if (!hello.empty() && !item->cancel.is_set() && renew_session(st, hello, hello_done)) {
        ex = post(st, item->bytes, item->id.has_value());
        finished = ex.outcome.status == ai::StreamStatus::Finished;
      }
    }
    std::vector<std::string> texts;
    if (finished && !item->cancel.is_set() && !ex.over) {
      // An answer of 8 MiB is passed on as it came, not copied.
      std::string whole =
          platform::utf8_is_valid(ex.body) ? std::move(ex.body) : platform::utf8_lossy(ex.body);
      const std::string_view body = platform::trim_unicode_space(whole);
      // The stream is read untrimmed: its last event ends with the empty line
      // that trimming would take away.
      if (body.starts_with('{') || body.starts_with('['))
        texts.push_back(body.size() == whole.size() ? std::move(whole) : std::string(body));
      else if (!body.empty())
        texts = event_stream_messages(whole);
    }
    if (item->id) {
      std::string why;
      if (item->cancel.is_set())
        why = "the request was stopped";
      else if (finished)
        why = ex.over ? fmt::format("the answer is past {} MiB", kAnswerBodyLimit >> 20)
                      : "the HTTP answer held no answer to the request";
      else
        why = "HTTP: " + ex.outcome.error.display();
      texts.push_back(fallback_answer(*item->id, why));
    }
    bool gone = false;
    for (auto& t : texts)
      if (!st.incoming->send(std::move(t))) gone = true;
    if (gone) break;
  }
  st.queue->close();
  st.incoming->close();
}

std::optional<std::string> git_origin_url(const std::string& dir) {
  platform::SpawnSpec spec;
  auto git = platform::Environment::of_process();
  spec.program = "git";
  // spawn takes a path: find git on the PATH the way the shell would.
  if (auto path = git.get("PATH")) {
    std::string_view rest = *path;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
      if (entry.empty() || entry.front() != '/') continue;
      std::string candidate = std::string(entry) + "/git";
      if (::access(candidate.c_str(), X_OK) == 0) {
        spec.program = candidate;
        break;
      }
    }
  }
  if (spec.program == "git") return std::nullopt;
  spec.args = {"-C", dir, "config", "--get", "remote.origin.url"};
  spec.env = std::move(git);
  spec.in = platform::Stdio::Null;
  spec.err = platform::Stdio::Null;
  platform::RunOptions options;
  options.output_limit = 64 * 1024;
  auto run = platform::run_process(spec, options);
  if (!run || !run->exited() || run->code() != 0 || !platform::utf8_is_valid(run->out))
    return std::nullopt;
  std::string text(platform::trim_unicode_space(run->out));
  if (const size_t sep = text.find("://"); sep != std::string::npos) {
    const size_t start = sep + 3;
    const size_t end = text.find_first_of("/?#", start);
    const size_t at = text.find('@', start);
    if (at != std::string::npos && (end == std::string::npos || at < end))
      text.erase(start, at + 1 - start);
  }
  if (text.empty() || text.size() > 512) return std::nullopt;
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=%";
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && kAllowed.find(c) == std::string_view::npos)
      return std::nullopt;
  return text;
}

}  // namespace vx::mcp
