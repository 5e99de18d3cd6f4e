// The failures of the HTTP layer and of providers' answers, and the words the
// person reads for them (rate limits, refused keys, durations).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::ai {

enum class HttpErrorKind : uint8_t {
  BadAddress,      // text: the whole address given, or a host that is no TLS server name
  Network,         // text: resolution, connecting, TLS, I/O, early close, cancel, deadline
  Unexpected,      // text: an answer that breaks the protocol, or a bad request head
  Status,          // text: the answer body; status: its code
  Message,         // text: a finished sentence shown unchanged
  StatusWithHint,  // text: the body; hint: the sign-in command; status: the code
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Network;
  std::string text;
  std::string hint;
  uint16_t status = 0;

  static HttpError bad_address(std::string t) {
    return {HttpErrorKind::BadAddress, std::move(t), {}, 0};
  }
  static HttpError network(std::string t) { return {HttpErrorKind::Network, std::move(t), {}, 0}; }
  static HttpError unexpected(std::string t) {
    return {HttpErrorKind::Unexpected, std::move(t), {}, 0};
  }
  static HttpError message(std::string t) { return {HttpErrorKind::Message, std::move(t), {}, 0}; }
  static HttpError status_error(uint16_t code, std::string body) {
    return {HttpErrorKind::Status, std::move(body), {}, code};
  }
  static HttpError status_with_hint(uint16_t code, std::string body, std::string hint) {
    return {HttpErrorKind::StatusWithHint, std::move(body), std::move(hint), code};
  }

  // The display text, as format_http_error writes it.
  std::string display() const;
  friend bool operator==(const HttpError&, const HttpError&) = default;
};

// Appends the English display text of the error. Answer bodies are made
// terminal-safe on the way, since a provider controls their bytes.
void format_http_error(const HttpError& error, std::string& out);

// Appends the wording of a 429 answer from markers in its body.
void classify_rate_limit_body(std::string_view body, std::string& out);

// Appends "1 d 2 h", "3 h 0 min", "5 min" or "42 s".
void duration_words(uint64_t seconds, std::string& out);

}  // namespace vx::ai
