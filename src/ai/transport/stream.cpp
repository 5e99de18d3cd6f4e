// Streamed POSTs: no overall deadline, an idle limit that restarts with every
// piece, and a shorter first-answer limit on a reused connection, so a stale
// kept connection fails fast in a way the caller may retry.
#include "ai/transport/stream.h"

#include <errno.h>
#include <fmt/format.h>

#include "ai/transport/http.h"
#include "platform/check.h"
#include "platform/socket.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"

namespace vx::ai {

void record_answer_headers(HttpClient& client, std::span<const HttpHeader> headers,
                           std::optional<std::string_view> error_body) {
  client.rate_limits = read_rate_limits(headers);
  auto wait = read_retry_after(headers, error_body);
  client.retry_after_present = wait.has_value();
  client.retry_after_seconds = wait.value_or(0);
  if (client.watched_header_name)
    if (auto v = find_header(headers, *client.watched_header_name))
      client.watched_header_value = std::string(*v);
}

using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kErrorBodyKeep = 4096;
constexpr nanoseconds kDefaultReadTimeout = std::chrono::seconds(300);

StreamOutcome finished() {
  return {StreamStatus::Finished, {}};
}
StreamOutcome failed(HttpError e) {
  return {StreamStatus::Failed, std::move(e)};
}
StreamOutcome failed_before(HttpError e) {
  return {StreamStatus::FailedBeforeAnswer, std::move(e)};
}

bool cancelled(const HttpClient& c) {
  return c.cancel && c.cancel->is_set();
}

std::string error_body_text(std::string_view body) {
  if (body.size() <= kErrorBodyKeep) return platform::utf8_lossy(body);
  std::string_view cut = body.substr(0, kErrorBodyKeep);
  cut = cut.substr(0, platform::utf8_valid_prefix(cut));
  return std::string(cut) + "\u2026";
}

// An answer body in a content coding other than identity cannot be split
// into events; read as it is, it would look like an answer cut short and be
// asked for again and again.
std::optional<HttpError> unreadable_encoding(std::span<const HttpHeader> headers) {
  std::optional<std::string_view> coding = find_header(headers, "content-encoding");
  if (!coding) return std::nullopt;
  std::string_view v = platform::trim_spaces(*coding);
  if (v.empty() || platform::eq_ignore_ascii_case(v, "identity")) return std::nullopt;
  return HttpError::unexpected(fmt::format(
      "the provider sent its answer compressed as \"{}\" (content-encoding), which was not asked "
      "for and cannot be read; a proxy or gateway on the way may be compressing answers",
      platform::utf8_lossy(v)));
}

}  // namespace

std::expected<HttpClient, HttpError> http_client_for_url(std::string_view text) {
  Url url = VX_TRY(parse_url(text));
  return HttpClient(std::move(url));
}

std::expected<void, HttpError> http_connect(HttpClient& client, uint32_t budget_seconds) {
  if (!client.connection.is_none()) return {};
  auto addresses =
      order_addresses(client.last_address, VX_TRY(resolve_addresses(client.url, client.resolved)));
  RequestDeadline d{std::nullopt, VX_TRY(deadline_after(std::chrono::seconds(budget_seconds)))};
  int fd = VX_TRY(connect_with_deadline(addresses, d));
  client.last_address = peer_address(fd);
  client.connection = VX_TRY(wrap_tls(client.url, fd));
  client.last_use = Clock::now();
  return {};
}

namespace {

// Completes a TLS handshake within the budget, then leaves the socket without
// time-outs. The connection is closed on failure.
std::expected<void, HttpError> handshake_within(HttpClient& client, nanoseconds budget) {
  if (client.connection.kind() != HttpConnection::Kind::Tls) return {};
  auto deadline = deadline_after(budget);
  if (!deadline) {
    client.connection.drop();
    return std::unexpected(deadline.error());
  }
  RequestDeadline d{client.cancel, *deadline};
  if (auto r = complete_tls_handshake(client.connection, d); !r) {
    client.connection.drop();
    return std::unexpected(HttpError::network(r.error().text));
  }
  clear_socket_timeouts(client.connection);
  return {};
}

}  // namespace

std::expected<void, HttpError> http_ensure_connection(HttpClient& client, nanoseconds within) {
  if (!client.connection.is_none()) return {};
  auto secs = std::chrono::ceil<std::chrono::seconds>(
      std::max<nanoseconds>(within, std::chrono::seconds(1)));
  VX_TRY_VOID(http_connect(client, uint32_t(std::min<int64_t>(secs.count(), UINT32_MAX))));
  return handshake_within(client, within);
}

void adopt_connection(HttpClient& target, HttpClient&& other) {
  HttpClient gone = std::move(other);  // closes its connection on every way out
  if (!target.connection.is_none()) return;
  if (target.url.host != gone.url.host || target.url.port != gone.url.port ||
      target.url.https != gone.url.https || target.resolved != gone.resolved)
    return;
  target.connection = std::move(gone.connection);
  target.last_use = gone.last_use;
}

StreamOutcome http_stream_post(HttpClient& client, std::span<const HttpHeader> headers,
                               BodyView body, bool reused, const PieceReceiver& receiver) {
  if (cancelled(client)) return finished();
  if (auto ok = check_request_head("POST", headers); !ok) return failed(ok.error());

  const bool fresh = client.connection.is_none();
  const auto connect_start = Clock::now();
  if (auto ok = http_connect(client, 30); !ok) return failed(ok.error());
  if (client.connection.is_none()) return failed(HttpError::network("the connection is closed"));
  // A fresh TLS handshake gets what is left of the connect budget rather than
  // the one-second receive slice below, so a slow link is not mistaken for a
  // dead one.
  if (fresh && client.connection.kind() == HttpConnection::Kind::Tls) {
    auto left = std::chrono::seconds(30) - (Clock::now() - connect_start);
    if (auto ok = handshake_within(client, std::max<nanoseconds>(left, std::chrono::seconds(1)));
        !ok) {
      if (cancelled(client)) return finished();
      return failed(ok.error());
    }
  }

  static const std::vector<HttpHeader> defaults = {{"content-type", "application/json"},
                                                   {"accept", "text/event-stream"},
                                                   {"user-agent", std::string(user_agent())}};
  // A flat body goes as it is (a small one in the head's write); a spliced
  // text's escaping is written a piece at a time after the head.
  const bool flat = body.splices.empty();
  RequestHead head =
      flat
          ? build_request_head(client.url, "POST", headers, body.literal, defaults)
          : RequestHead{request_head_bytes(client.url, "POST", headers, body.size(), defaults), {}};
  const nanoseconds read_timeout = client.read_timeout.value_or(kDefaultReadTimeout);
  platform::set_receive_timeout(client.connection.fd(),
                                std::min<nanoseconds>(read_timeout, std::chrono::seconds(1)));

  auto write = [&]() -> std::expected<void, IoError> {
    VX_TRY_VOID(write_on_connection(client.connection, head.bytes));
    if (flat) {
      VX_TRY_VOID(write_on_connection(client.connection, head.rest));
    } else {
      std::expected<void, IoError> wrote;
      for_each_body_piece(body, [&](std::string_view piece) {
        wrote = write_on_connection(client.connection, piece);
        return wrote.has_value();
      });
      VX_TRY_VOID(wrote);
    }
    return flush_connection(client.connection);
  };
  if (auto ok = write(); !ok) {
    client.connection.drop();
    return failed_before(HttpError::network(ok.error().text));
  }
  std::optional<nanoseconds> first_limit;
  if (reused) first_limit = client.first_answer_limit;
  return http_read_stream(client, read_timeout, first_limit, receiver);
}

StreamOutcome http_read_stream(HttpClient& client, nanoseconds read_timeout,
                               std::optional<nanoseconds> first_answer_limit,
                               const PieceReceiver& receiver) {
  if (client.connection.is_none())
    return failed_before(HttpError::network("the connection is closed"));
  platform::set_receive_timeout(client.connection.fd(),
                                std::min<nanoseconds>(read_timeout, std::chrono::seconds(1)));
  AnswerReader reader;
  std::string error_body;
  bool stopped = false;
  bool coding_checked = false;
  std::optional<HttpError> coding_error;
  reader.sink = [&](std::string_view piece) {
    if (reader.status >= 200 && reader.status <= 299) {
      if (!coding_checked) {
        coding_checked = true;
        coding_error = unreadable_encoding(reader.headers);
        if (coding_error) return false;
      }
      if (!receiver(piece)) {
        stopped = true;
        return false;
      }
      return true;
    }
    // Only the start of a refusal's body is kept, for the error text.
    if (error_body.size() <= kErrorBodyKeep)
      error_body.append(piece.substr(0, kErrorBodyKeep + 1 - error_body.size()));
    return true;
  };

  auto start = Clock::now();
  bool got_bytes = false;
  bool framed = false;
  for (;;) {
    const bool first_limit_effective =
        !got_bytes && first_answer_limit && *first_answer_limit < read_timeout;
    const nanoseconds limit = first_limit_effective ? *first_answer_limit : read_timeout;
    auto n = transport_read(client.connection, client.receive);
    if (!n) {
      const int code = n.error().code;
      const bool timed_out = code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT;
      if (timed_out && cancelled(client)) break;
      if (timed_out && Clock::now() - start < limit) continue;
      std::string text = n.error().text;
      if (timed_out) {
        text = fmt::format("the provider sent nothing for {} s: the stream is dropped",
                           std::chrono::duration_cast<std::chrono::seconds>(limit).count());
      }
      client.connection.drop();
      HttpError e = HttpError::network(std::move(text));
      if (!got_bytes && (!timed_out || first_limit_effective)) return failed_before(std::move(e));
      return failed(std::move(e));
    }
    if (*n == 0) break;
    start = Clock::now();
    got_bytes = true;
    if (cancelled(client)) break;
    auto fed = feed_answer(reader, std::string_view(client.receive).substr(0, *n));
    if (!fed) {
      client.connection.drop();
      return failed(fed.error());
    }
    if (coding_error) {
      client.connection.drop();
      return failed(std::move(*coding_error));
    }
    if (*fed == FeedResult::Stopped || stopped) {
      client.connection.drop();
      return finished();
    }
    if (*fed == FeedResult::Complete) {
      framed = true;
      break;
    }
  }

  const bool ok_status = reader.status >= 200 && reader.status <= 299;
  std::optional<std::string_view> collected;
  if (reader.head_done && !ok_status) collected = error_body;
  record_answer_headers(client, reader.headers, collected);
  client.last_use = Clock::now();

  // Kept only when the answer allows it, as for the one-shot request: trailing
  // bytes or an HTTP/1.0 answer would be misread by the next request.
  // A refusal is a failure, and no failure leaves a connection behind.
  const bool keep = framed && ok_status && allows_keep_alive(reader) && !cancelled(client);
  if (keep)
    clear_socket_timeouts(client.connection);
  else
    client.connection.drop();

  if (!keep && cancelled(client)) return finished();
  if (reader.head_done && ok_status) {
    if (reader.phase == ReadPhase::UntilClose || reader.phase == ReadPhase::Done) return finished();
    return failed(HttpError::network("the connection dropped in the middle of the answer"));
  }
  if (reader.head_done)
    return failed(HttpError::status_error(reader.status, error_body_text(error_body)));
  if (got_bytes)
    return failed(HttpError::network("the connection closed inside the answer's headers"));
  return failed_before(HttpError::network("the connection closed before an answer"));
}

}  // namespace vx::ai
