// The per-account HTTP session: one client whose connection is kept from turn
// to turn, the headers every request carries, the renewal of the credential in
// them, the event-stream parser of the answers, the Connect envelope of the
// Devin dialect, and a background warm-up that connects ahead of the next turn.
//
// Used by one thread at a time (the turn's). The warm-up thread works on its
// own client and hands it over through a channel; a request waits for it only
// when it has no connection of its own, rather than open a second one. The
// token source and credential loader run on the session's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/backend.h"
#include "ai/dialects/wire.h"
#include "ai/transport/http_client.h"
#include "ai/transport/http_error.h"
#include "ai/transport/sse.h"
#include "platform/channel.h"
#include "platform/clock.h"

namespace vx::ai {

struct RenewedToken {
  std::string token;
  uint64_t expiry_ms = 0;  // since the Unix epoch
};
// Renews an OAuth access token; nothing when the renewal failed.
using TokenSource = std::function<std::optional<RenewedToken>(std::string_view current)>;

enum class CredentialLoadKind : uint8_t {
  Clear = 0,
  New = 1,
  Same = 2,
  Failed = 3,
  SignInNeeded = 4
};
struct CredentialLoad {
  CredentialLoadKind kind = CredentialLoadKind::Same;
  std::string text;        // New: the credential; Failed, SignInNeeded: the message
  uint64_t expiry_ms = 0;  // New: 0 when it has none
};
// Re-reads the account's stored credential.
using CredentialLoader = std::function<CredentialLoad(std::string_view current)>;

enum class CredentialReload : uint8_t {
  NoChange = 0,
  RefreshedToken = 1,
  Replaced = 2,
  Unchanged = 3,
  ReloadFailed = 4,
  SignInRequired = 5,
  FailureCleared = 6,
};
struct CredentialReloadResult {
  CredentialReload kind = CredentialReload::NoChange;
  std::string text;  // ReloadFailed, SignInRequired
};

// Status 401, or 403 whose body says "unauthenticated" (exact case).
bool is_unauthenticated(const HttpError& e);

class HttpSession final : public HttpTurnTransport {
 public:
  HttpSession(HttpClient client, std::vector<HttpHeader> headers, Wire wire);
  ~HttpSession() override;

  // HttpTurnTransport
  Wire wire() const override { return wire_; }
  HttpClient& client() override { return client_; }
  std::vector<HttpHeader>& headers() override { return headers_; }
  std::expected<void, HttpError> turn_with_refresh(BodyView body, PayloadSink sink) override;
  void start_warm_up() override;
  void collect_warm_connection() override;
  // A kept connection idle for a minute or more is closed (the server may have dropped it
  // meanwhile) and a warm-up in flight abandoned; then a warm-up starts.
  void rewarm() override;
  std::expected<void, HttpError> ensure_connection(Duration within) override;
  // Replaces the value of an "x-session-id" header; appends one only when the
  // endpoint's host is the one configured with set_session_id_host.
  void set_session_id(std::string_view id) override;

  // Run setup.
  void add_header(std::string name, std::string value) {
    headers_.push_back({std::move(name), std::move(value)});
  }
  void set_sign_in_hint(std::string hint) { sign_in_hint_ = std::move(hint); }
  void set_token_source(TokenSource source, uint64_t expiry_ms) {
    token_source_ = std::move(source);
    token_expiry_ms_ = expiry_ms;
  }
  void set_credential_loader(CredentialLoader loader) { credential_loader_ = std::move(loader); }
  // Turns on the Connect envelope: the API key and the session identifier.
  void set_request_metadata(std::string api_key, std::string session_id) {
    request_metadata_ = std::make_pair(std::move(api_key), std::move(session_id));
  }
  void set_session_id_host(std::string host) { session_id_host_ = std::move(host); }
  // Tests move time with a fake clock; wall-clock milliseconds come from it.
  void set_clock_for_tests(const platform::Clock& clock) { clock_ = &clock; }

  // The value of the first x-api-key / x-goog-api-key header, or of the first
  // "authorization: Bearer ..." without its prefix; empty when none.
  std::string session_current_token() const;
  // Puts the new credential into every x-api-key, x-goog-api-key and
  // authorization header.
  void replace_session_token(std::string_view token);

  // Sends one request body; the receiver gets event payloads (event-stream
  // wires, empty data and "[DONE]" left out) or raw pieces (other wires).
  // A failure before the answer on a reused connection is sent once more, the
  // same bytes.
  [[nodiscard]] std::expected<void, HttpError> session_post(BodyView body, PayloadSink receiver);
  // True when a new token was installed.
  bool refresh_token_if_due(bool forced);
  CredentialReloadResult refresh_session_token();
  // Without a token source: reloads the credential; true when a new one was installed.
  bool session_can_refresh();
  // With a token source: no renewal for the next minute.
  void delay_token_refresh();

 private:
  // Takes the warm-up's connection, waiting for it when the client holds
  // none; collect_warm_connection otherwise.
  void await_warm_connection();
  uint64_t now_ms() const;
  std::string current_credential() const;

  HttpClient client_;
  SseParser parser_;  // reset for every answer; kept only for its buffer
  // The warm-up's channel while one is pending; shared with its thread.
  std::shared_ptr<platform::Channel<HttpClient>> warm_up_;
  std::vector<HttpHeader> headers_;
  std::optional<std::pair<std::string, std::string>> request_metadata_;
  std::string metadata_buffer_, payload_buffer_, envelope_buffer_;
  std::optional<std::string> stored_failure_;
  std::optional<std::string> sign_in_hint_;
  TokenSource token_source_;
  uint64_t token_expiry_ms_ = 0;
  uint64_t no_refresh_before_ms_ = 0;
  CredentialLoader credential_loader_;
  Wire wire_;
  std::optional<std::string> session_id_host_;
  const platform::Clock* clock_;
};

// The Connect envelope: flags byte 0, the payload length as 4 big-endian bytes,
// then the payload.
void write_connect_envelope(std::string& out, std::string_view payload);

}  // namespace vx::ai
