// Request heads out, answers in. Every error here is of kind Unexpected; the
// caller closes the connection after one.
#include "ai/transport/http_message.h"

#include <fmt/format.h>

#include <cstring>

#include "ai/transport/http_text.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::ai {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_token(std::string_view s) {
  for (char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

bool is_value_byte(char ch) {
  uint8_t c = uint8_t(ch);
  return c == 0x09 || (c >= 0x20 && c != 0x7F);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HttpError metadata_over() {
  return HttpError::unexpected("HTTP metadata over 65536 bytes");
}

}  // namespace

std::expected<void, HttpError> check_request_head(std::string_view method,
                                                  std::span<const HttpHeader> headers) {
  bool ok = is_token(method);
  for (const HttpHeader& h : headers) {
    if (!ok) break;
    ok = !h.name.empty() && is_token(h.name);
    for (char c : h.value) ok = ok && is_value_byte(c);
  }
  if (!ok) return std::unexpected(HttpError::unexpected("invalid HTTP method or request header"));
  return {};
}

std::string request_head_bytes(const Url& target, std::string_view method,
                               std::span<const HttpHeader> headers, size_t body_size,
                               std::span<const HttpHeader> defaults, size_t room) {
  std::string b;
  b.reserve(room);
  b.append(method).append(" ").append(target.path).append(" HTTP/1.1\r\nhost: ");
  if (target.host.find(':') != std::string::npos)
    b.append("[").append(target.host).append("]");
  else
    b.append(target.host);
  if (target.port != (target.https ? 443 : 80))
    fmt::format_to(std::back_inserter(b), ":{}", target.port);
  b.append("\r\n");
  for (const HttpHeader& d : defaults) {
    if (find_header(headers, d.name)) continue;
    b.append(d.name).append(": ").append(d.value).append("\r\n");
  }
  for (const HttpHeader& h : headers) b.append(h.name).append(": ").append(h.value).append("\r\n");
  fmt::format_to(std::back_inserter(b), "content-length: {}\r\n\r\n", body_size);
  return b;
}

RequestHead build_request_head(const Url& target, std::string_view method,
                               std::span<const HttpHeader> headers, std::string_view body,
                               std::span<const HttpHeader> defaults) {
  RequestHead out;
  const bool inline_body = body.size() <= 65536;
  out.bytes = request_head_bytes(target, method, headers, body.size(), defaults,
                                 inline_body ? body.size() + 512 : 512);
  if (inline_body)
    out.bytes.append(body);
  else
    out.rest = body;
  return out;
}

std::optional<std::string_view> find_header(std::span<const HttpHeader> headers,
                                            std::string_view name) {
  for (const HttpHeader& h : headers)
    if (platform::eq_ignore_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

bool is_chunked(std::string_view te) {
  return contains_ascii_nocase(te, "chunked");
}

std::expected<uint64_t, HttpError> parse_chunk_size(std::string_view line) {
  line = line.substr(0, line.find(';'));
  if (!platform::utf8_is_valid(line))
    return std::unexpected(HttpError::unexpected("chunk size is not UTF-8"));
  std::string_view t = platform::trim_unicode_space(line);
  auto bad = [&] {
    return std::unexpected(HttpError::unexpected(fmt::format("chunk size: {}", t)));
  };
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return bad();
  uint64_t v = 0;
  for (char c : digits) {
    int h = hex_value(c);
    if (h < 0 || v > (UINT64_MAX >> 4)) return bad();
    v = (v << 4) | uint64_t(h);
  }
  return v;
}

std::expected<void, HttpError> parse_response_head(AnswerReader& r, std::string_view head) {
  if (!platform::utf8_is_valid(head))
    return std::unexpected(HttpError::unexpected("headers are not UTF-8"));
  size_t eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, eol);
  if (status_line.size() <= 4 || !status_line.starts_with("HTTP/"))
    return std::unexpected(HttpError::unexpected(fmt::format("status line: {}", status_line)));
  size_t sp = status_line.find(' ');
  std::string_view code_text;
  if (sp != std::string_view::npos) {
    code_text = status_line.substr(sp + 1);
    code_text = code_text.substr(0, code_text.find(' '));
  }
  auto code = platform::parse_plus_decimal(code_text);
  if (sp == std::string_view::npos || !code || *code > 65535)
    return std::unexpected(HttpError::unexpected(fmt::format("answer code: {}", status_line)));
  const uint16_t status = uint16_t(*code);
  if (status >= 100 && status <= 199 && status != 101) return {};

  r.head_done = true;
  r.status = status;
  r.http11 = status_line.size() >= 9 && status_line.starts_with("HTTP/1.1 ");
  r.headers.clear();
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view line = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    r.headers.push_back({std::string(platform::trim_unicode_space(line.substr(0, colon))),
                         std::string(platform::trim_unicode_space(line.substr(colon + 1)))});
  }

  if (r.head_request || status == 101 || status == 204 || status == 304) {
    r.phase = ReadPhase::Done;
  } else if (auto te = find_header(r.headers, "transfer-encoding"); te && is_chunked(*te)) {
    r.phase = ReadPhase::ChunkSize;
  } else if (auto cl = find_header(r.headers, "content-length");
             cl && platform::parse_plus_decimal(*cl)) {
    r.phase = ReadPhase::Length;
    r.remaining = *platform::parse_plus_decimal(*cl);
  } else {
    r.phase = ReadPhase::UntilClose;
  }
  return {};
}

bool allows_keep_alive(const AnswerReader& r) {
  if (r.phase != ReadPhase::Done || r.trailing_bytes || !r.http11 || r.status == 101) return false;
  auto c = find_header(r.headers, "connection");
  return !c || !platform::eq_ignore_ascii_case(*c, "close");
}

namespace {

// Hands body bytes to the sink or the collected body. False: stop (the sink
// said so or the cap was passed; over_cap tells which).
bool take_body(AnswerReader& r, std::string_view bytes) {
  if (bytes.empty()) return true;
  if (r.sink) return r.sink(bytes);
  uint64_t room = r.body_cap > r.body.size() ? r.body_cap - r.body.size() : 0;
  if (room < bytes.size()) {
    r.over_cap = true;
    return false;
  }
  r.body.append(bytes);
  return true;
}

}  // namespace

std::expected<FeedResult, HttpError> feed_answer(AnswerReader& r, std::string_view bytes) {
  if (r.phase == ReadPhase::Done) {
    if (!bytes.empty()) r.trailing_bytes = true;
    return FeedResult::Complete;
  }
  // Consumed bytes are dropped with one move before new ones are appended.
  if (r.pending_pos > 0) {
    r.pending.erase(0, r.pending_pos);
    r.pending_pos = 0;
  }
  r.pending.append(bytes);

  auto avail = [&] { return std::string_view(r.pending).substr(r.pending_pos); };
  auto stop = [&]() -> std::expected<FeedResult, HttpError> {
    if (r.over_cap)
      return std::unexpected(
          HttpError::unexpected(fmt::format("a body over {} bytes", r.body_cap)));
    return FeedResult::Stopped;
  };

  for (;;) {
    std::string_view in = avail();
    switch (r.phase) {
      case ReadPhase::Head: {
        size_t end = in.find("\r\n\r\n");
        if (end == std::string_view::npos) {
          if (r.head_bytes + in.size() >= kHeadLimit + 1) return std::unexpected(metadata_over());
          return FeedResult::NeedMore;
        }
        std::string_view head = in.substr(0, end + 4);
        if (r.head_bytes + head.size() >= kHeadLimit + 1) return std::unexpected(metadata_over());
        r.head_bytes += head.size();
        r.pending_pos += head.size();
        if (auto ok = parse_response_head(r, head); !ok) return std::unexpected(ok.error());
        break;
      }
      case ReadPhase::Length: {
        if (r.remaining == 0) {
          r.phase = ReadPhase::Done;
          break;
        }
        if (in.empty()) return FeedResult::NeedMore;
        size_t n = size_t(std::min<uint64_t>(r.remaining, in.size()));
        r.pending_pos += n;
        r.remaining -= n;
        if (!take_body(r, in.substr(0, n))) return stop();
        break;
      }
      case ReadPhase::UntilClose:
        if (in.empty()) return FeedResult::NeedMore;
        r.pending_pos += in.size();
        if (!take_body(r, in)) return stop();
        return FeedResult::NeedMore;
      case ReadPhase::ChunkSize: {
        size_t eol = in.find("\r\n");
        if (eol == std::string_view::npos) {
          if (in.size() > kHeadLimit) return std::unexpected(metadata_over());
          return FeedResult::NeedMore;
        }
        if (eol + 2 > kHeadLimit) return std::unexpected(metadata_over());
        auto size = parse_chunk_size(in.substr(0, eol));
        if (!size) return std::unexpected(size.error());
        r.pending_pos += eol + 2;
        if (*size == 0) {
          r.phase = ReadPhase::Trailers;
        } else {
          r.remaining = *size;
          r.phase = ReadPhase::ChunkData;
        }
        break;
      }
      case ReadPhase::ChunkData: {
        if (in.empty()) return FeedResult::NeedMore;
        size_t n = size_t(std::min<uint64_t>(r.remaining, in.size()));
        r.pending_pos += n;
        r.remaining -= n;
        if (r.remaining == 0) r.phase = ReadPhase::ChunkEnd;
        if (!take_body(r, in.substr(0, n))) return stop();
        break;
      }
      case ReadPhase::ChunkEnd:
        if (in.size() < 2) return FeedResult::NeedMore;
        if (in[0] != '\r' || in[1] != '\n')
          return std::unexpected(HttpError::unexpected("missing chunk CRLF"));
        r.pending_pos += 2;
        r.phase = ReadPhase::ChunkSize;
        break;
      case ReadPhase::Trailers: {
        size_t eol = in.find("\r\n");
        if (eol == std::string_view::npos) {
          if (r.head_bytes + in.size() >= kHeadLimit + 1) return std::unexpected(metadata_over());
          return FeedResult::NeedMore;
        }
        r.head_bytes += eol + 2;
        if (r.head_bytes >= kHeadLimit + 1) return std::unexpected(metadata_over());
        r.pending_pos += eol + 2;
        if (eol == 0) r.phase = ReadPhase::Done;
        break;
      }
      case ReadPhase::Done:
        if (!in.empty()) r.trailing_bytes = true;
        r.pending.clear();
        r.pending_pos = 0;
        return FeedResult::Complete;
    }
  }
}

}  // namespace vx::ai
