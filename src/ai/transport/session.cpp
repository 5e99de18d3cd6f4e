// One account's HTTP session: renewal of its credential, the Connect
// envelope, answers split into event payloads, and the warm-up connection.
#include "ai/transport/session.h"

#include <pthread.h>

#include <thread>

#include "ai/dialects/devin.h"
#include "ai/dialects/protobuf.h"
#include "ai/provider_failure.h"
#include "ai/transport/stream.h"
#include "ai/transport/url.h"
#include "platform/check.h"
#include "platform/text/text.h"

namespace vx::ai {
namespace {

constexpr uint64_t kRenewAhead = 60000;  // ms before expiry, and the pause after a failed renewal

bool is_event_stream_wire(Wire w) {
  return w == Wire::Anthropic || w == Wire::ChatCompletions || w == Wire::Gemini ||
         w == Wire::Responses;
}

}  // namespace

bool is_unauthenticated(const HttpError& e) {
  if (e.kind != HttpErrorKind::Status) return false;
  return e.status == 401 ||
         (e.status == 403 && e.text.find("unauthenticated") != std::string::npos);
}

void write_connect_envelope(std::string& out, std::string_view payload) {
  const uint32_t n = uint32_t(payload.size());
  out.push_back('\0');
  out.push_back(char(n >> 24));
  out.push_back(char(n >> 16));
  out.push_back(char(n >> 8));
  out.push_back(char(n));
  out.append(payload);
}

HttpSession::HttpSession(HttpClient client, std::vector<HttpHeader> headers, Wire wire)
    : client_(std::move(client)),
      parser_(sse_new()),
      headers_(std::move(headers)),
      wire_(wire),
      clock_(&platform::system_clock()) {}

HttpSession::~HttpSession() {
  // A pending warm-up drops its client when it finds the channel closed.
  if (warm_up_) warm_up_->close();
}

uint64_t HttpSession::now_ms() const {
  int64_t ns = clock_->wall_ns();
  return ns < 0 ? 0 : uint64_t(ns / 1000000);
}

std::string HttpSession::session_current_token() const {
  for (const HttpHeader& h : headers_) {
    if (h.name == "x-api-key" || h.name == "x-goog-api-key") return h.value;
    if (h.name == "authorization" && h.value.size() >= 7 && h.value.starts_with("Bearer "))
      return h.value.substr(7);
  }
  return {};
}

std::string HttpSession::current_credential() const {
  return request_metadata_ ? request_metadata_->first : session_current_token();
}

void HttpSession::replace_session_token(std::string_view token) {
  for (HttpHeader& h : headers_) {
    if (h.name == "x-api-key" || h.name == "x-goog-api-key")
      h.value = std::string(token);
    else if (h.name == "authorization")
      h.value = "Bearer " + std::string(token);
  }
}

void HttpSession::set_session_id(std::string_view id) {
  if (id.empty()) return;
  for (HttpHeader& h : headers_) {
    if (platform::eq_ignore_ascii_case(h.name, "x-session-id")) {
      h.value = std::string(id);
      return;
    }
  }
  if (session_id_host_ && client_.url.host == *session_id_host_)
    add_header("x-session-id", std::string(id));
}

bool HttpSession::refresh_token_if_due(bool forced) {
  if (!token_source_) return false;
  const uint64_t now = now_ms();
  if (!forced) {
    if (token_expiry_ms_ == 0) return false;
    uint64_t due = token_expiry_ms_ > kRenewAhead ? token_expiry_ms_ - kRenewAhead : 0;
    if (now < due) return false;
  }
  if (now < no_refresh_before_ms_) return false;
  const std::string current = session_current_token();
  std::optional<RenewedToken> fresh = token_source_(current);
  if (!fresh || fresh->token == current) {
    no_refresh_before_ms_ = now + kRenewAhead;
    return false;
  }
  replace_session_token(fresh->token);
  token_expiry_ms_ = fresh->expiry_ms;
  return true;
}

CredentialReloadResult HttpSession::refresh_session_token() {
  if (!credential_loader_) return {CredentialReload::NoChange, {}};
  CredentialLoad load = credential_loader_(current_credential());
  switch (load.kind) {
    case CredentialLoadKind::New: {
      if (request_metadata_)
        request_metadata_->first = load.text;
      else
        replace_session_token(load.text);
      const bool had_failure = stored_failure_.has_value();
      stored_failure_.reset();
      if (token_source_) {
        token_expiry_ms_ = load.expiry_ms;
        no_refresh_before_ms_ = 0;
      }
      if (had_failure) return {CredentialReload::FailureCleared, {}};
      return {token_source_ ? CredentialReload::RefreshedToken : CredentialReload::Replaced, {}};
    }
    case CredentialLoadKind::Same:
      return {CredentialReload::Unchanged, {}};
    case CredentialLoadKind::Failed:
      return {CredentialReload::ReloadFailed, load.text};
    case CredentialLoadKind::SignInNeeded: {
      const bool had = stored_failure_.has_value();
      stored_failure_ = load.text;
      if (had) return {CredentialReload::NoChange, {}};
      return {CredentialReload::SignInRequired, load.text};
    }
    case CredentialLoadKind::Clear: {
      const bool had = stored_failure_.has_value();
      stored_failure_.reset();
      return {had ? CredentialReload::FailureCleared : CredentialReload::NoChange, {}};
    }
  }
  return {CredentialReload::NoChange, {}};
}

bool HttpSession::session_can_refresh() {
  if (token_source_) return false;
  return refresh_session_token().kind == CredentialReload::Replaced;
}

void HttpSession::delay_token_refresh() {
  if (token_source_) no_refresh_before_ms_ = now_ms() + kRenewAhead;
}

std::expected<void, HttpError> HttpSession::session_post(BodyView body, PayloadSink receiver) {
  await_warm_connection();
  BodyView to_send = body;
  if (request_metadata_) {
    metadata_buffer_.clear();
    std::string request_id = new_uuid_v4();
    encode_windsurf_metadata(metadata_buffer_, request_metadata_->first, request_metadata_->second,
                             request_id, now_ms());
    payload_buffer_.clear();
    write_proto_field(payload_buffer_, 1, metadata_buffer_);
    append_body(payload_buffer_, body);
    envelope_buffer_.clear();
    write_connect_envelope(envelope_buffer_, payload_buffer_);
    to_send = envelope_buffer_;
  }

  const bool events = is_event_stream_wire(wire_);
  auto take_events = [&] {
    while (auto ev = sse_next_event(parser_)) {
      if (ev->data.empty() || ev->data == "[DONE]") continue;
      receiver(ev->data);
    }
    // What came instead of events goes to the decoder, marked as no event,
    // which keeps it to say so.
    if (auto stray = parser_.take_stray_line()) receiver(*stray);
  };
  PieceReceiver adapter = [&](std::string_view piece) {
    if (!events) {
      receiver(piece);
      return true;
    }
    sse_push(parser_, piece);
    take_events();
    return !parser_.overflowed();
  };

  // Every answer starts with an empty parser: the bytes of an answer that was
  // cut, cancelled or refused mid-event must not swallow the next answer's
  // first event.
  parser_.reset();
  const bool reused = !client_.connection.is_none();
  StreamOutcome outcome = http_stream_post(client_, headers_, to_send, reused, adapter);
  if (outcome.status == StreamStatus::FailedBeforeAnswer && reused) {
    client_.connection.drop();
    parser_.reset();
    outcome = http_stream_post(client_, headers_, to_send, false, adapter);
  }
  if (events && parser_.overflowed()) {
    parser_.reset();
    return std::unexpected(HttpError::unexpected(sse_overflow_text()));
  }
  if (outcome.status != StreamStatus::Finished) return std::unexpected(std::move(outcome.error));
  // A body that came whole reads the same whether or not a line break ends it: a page
  // or a JSON answer without one is said to be no event stream, not a dropped one.
  if (events) {
    parser_.finish();
    take_events();
  }
  return {};
}

std::expected<void, HttpError> HttpSession::turn_with_refresh(BodyView body, PayloadSink sink) {
  if (stored_failure_) {
    // A sign-in is what the account lacks, not the network: worded as every front end reads a
    // sign-in failure, so nobody waits for a connection that would change nothing.
    std::string text;
    provider_failure_text(ProviderFailure{ProviderFailureKind::SignIn, *stored_failure_}, text);
    return std::unexpected(HttpError::message(std::move(text)));
  }
  refresh_token_if_due(false);
  auto result = session_post(body, sink);
  if (!result && is_unauthenticated(result.error())) {
    const bool again = refresh_token_if_due(true) || session_can_refresh();
    if (again) {
      result = session_post(body, sink);
      if (!result && is_unauthenticated(result.error())) delay_token_refresh();
    }
  }
  if (!result && is_unauthenticated(result.error()) && sign_in_hint_) {
    HttpError& e = result.error();
    return std::unexpected(
        HttpError::status_with_hint(e.status, std::move(e.text), *sign_in_hint_));
  }
  return result;
}

void HttpSession::start_warm_up() {
  if (!client_.connection.is_none() || warm_up_) return;
  HttpClient warm(client_.url);
  warm.receive.clear();  // it never receives an answer
  warm.resolved = client_.resolved;
  warm.last_address = client_.last_address;
  auto channel = std::make_shared<platform::Channel<HttpClient>>();
  warm_up_ = channel;
  std::thread([channel, warm = std::move(warm)]() mutable {
    pthread_setname_np(pthread_self(), "warm-up");
    if (http_ensure_connection(warm))
      channel->send(std::move(warm));
    else
      channel->close();  // a request waiting for it connects on its own
  }).detach();
}

void HttpSession::rewarm() {
  if (warm_up_) {
    warm_up_->close();
    warm_up_.reset();
  }
  constexpr auto kIdleLimit = std::chrono::seconds(60);
  const auto now = platform::system_clock().mono_now();
  // An instant in the future means the clock went back: the connection is kept.
  const bool keep =
      client_.last_use && (now < *client_.last_use || now - *client_.last_use < kIdleLimit);
  if (!keep) client_.connection = HttpConnection{};
  start_warm_up();
}

void HttpSession::collect_warm_connection() {
  if (!warm_up_) return;
  std::shared_ptr<platform::Channel<HttpClient>> channel = std::move(warm_up_);
  warm_up_.reset();
  if (std::optional<HttpClient> warm = channel->try_recv())
    adopt_connection(client_, std::move(*warm));
  // An unfinished warm-up is abandoned: its thread finds the channel closed
  // and drops its client.
  channel->close();
}

void HttpSession::await_warm_connection() {
  if (!warm_up_ || !client_.connection.is_none()) return collect_warm_connection();
  // The request needs a connection and one is on its way: waiting for it
  // costs less than a second handshake beside it, which would leave the warm
  // one unused. The warm-up's own connect limits bound the wait; a
  // cancellation ends it within a tenth of a second.
  std::shared_ptr<platform::Channel<HttpClient>> channel = std::move(warm_up_);
  warm_up_.reset();
  for (;;) {
    if (client_.cancel && client_.cancel->is_set()) break;
    if (std::optional<HttpClient> warm = channel->recv_for(std::chrono::milliseconds(100))) {
      adopt_connection(client_, std::move(*warm));
      break;
    }
    if (channel->closed()) break;
  }
  channel->close();
}

std::expected<void, HttpError> HttpSession::ensure_connection(Duration within) {
  await_warm_connection();
  return http_ensure_connection(client_, within);
}

}  // namespace vx::ai
