// One request, one whole answer, on the calling thread.
#include "ai/transport/http.h"

#include <fmt/format.h>

#include "ai/transport/http_text.h"
#include "platform/check.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"

namespace vx::ai {

std::string_view user_agent() {
  static const std::string ua = std::string("vexmoor/") + VX_VERSION;
  return ua;
}

namespace {

struct ExchangeFailure {
  HttpError error;
  bool retryable = false;  // nothing of the answer arrived, not cancelled, deadline not passed
};

bool deadline_alive(const RequestDeadline& d) {
  return bool(check_request_deadline(d));
}

std::expected<HttpResponse, ExchangeFailure> http_exchange(HttpClient& client, HttpConnection& conn,
                                                           std::string_view method,
                                                           std::span<const HttpHeader> headers,
                                                           std::string_view body, uint64_t cap,
                                                           const RequestDeadline& d,
                                                           const HttpProgress& progress) {
  static const std::vector<HttpHeader> defaults = {{"accept", "*/*"},
                                                   {"user-agent", std::string(user_agent())}};
  bool got_any = false;
  auto fail = [&](HttpError e) {
    conn.drop();
    return std::unexpected(ExchangeFailure{std::move(e), !got_any && deadline_alive(d)});
  };
  RequestHead head = build_request_head(client.url, method, headers, body, defaults);
  if (auto r = send_all(conn, head.bytes, d); !r) return fail(r.error());
  if (auto r = send_all(conn, head.rest, d); !r) return fail(r.error());

  AnswerReader reader;
  reader.body_cap = cap;
  reader.head_request = platform::eq_ignore_ascii_case(method, "HEAD");
  bool framed = false;
  for (;;) {
    auto n = receive_some(conn, client.receive, d);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    got_any = true;
    auto fed = feed_answer(reader, std::string_view(client.receive).substr(0, *n));
    if (!fed) return fail(fed.error());
    if (progress) {
      std::optional<uint64_t> total;
      if (reader.head_done)
        if (auto cl = find_header(reader.headers, "content-length"))
          total = platform::parse_decimal(*cl);
      progress(reader.body.size(), total);
    }
    if (*fed == FeedResult::Complete) {
      framed = true;
      break;
    }
  }
  if (!framed) {
    if (!reader.head_done) {
      return fail(HttpError::network(got_any
                                         ? "the connection closed inside the answer's headers"
                                         : "the connection closed before the answer's headers"));
    }
    if (reader.phase != ReadPhase::UntilClose && reader.phase != ReadPhase::Done)
      return fail(HttpError::network("the connection dropped in the middle of the answer"));
  }
  const bool cancelled = client.cancel && client.cancel->is_set();
  if (framed && allows_keep_alive(reader) && !cancelled) {
    clear_socket_timeouts(conn);
    client.connection = std::move(conn);
    client.last_use = platform::system_clock().mono_now();
  } else {
    conn.drop();
  }
  return HttpResponse{reader.status, std::move(reader.headers), std::move(reader.body)};
}

}  // namespace

std::expected<HttpResponse, HttpError> http_request(HttpClient& client, std::string_view method,
                                                    std::span<const HttpHeader> headers,
                                                    std::string_view body, uint64_t body_cap,
                                                    std::chrono::nanoseconds timeout,
                                                    const HttpProgress& progress) {
  VX_TRY_VOID(check_request_head(method, headers));
  HttpConnection conn = std::move(client.connection);
  RequestDeadline d{client.cancel, VX_TRY(deadline_after(timeout))};
  VX_TRY(check_request_deadline(d));

  if (!conn.is_none()) {
    auto r = http_exchange(client, conn, method, headers, body, body_cap, d, progress);
    if (r) return std::move(*r);
    const bool idempotent = method == "GET" || method == "HEAD" || method == "PUT";
    if (!(idempotent && r.error().retryable)) return std::unexpected(std::move(r.error().error));
  }

  auto addresses =
      order_addresses(client.last_address, VX_TRY(resolve_addresses(client.url, client.resolved)));
  int fd = VX_TRY(connect_with_deadline(addresses, d));
  client.last_address = peer_address(fd);
  HttpConnection fresh = VX_TRY(wrap_tls(client.url, fd));
  auto r = http_exchange(client, fresh, method, headers, body, body_cap, d, progress);
  if (!r) return std::unexpected(std::move(r.error().error));
  return std::move(*r);
}

}  // namespace vx::ai
