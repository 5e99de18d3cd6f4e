// The OpenRouter sign-in and its loopback receiver. The receiver is polled without blocking
// on the sign-in's own thread, so Ctrl+C is noticed within 50 ms and nothing outlives the
// sign-in: every socket closes when it returns.
#include "cli/oauth/openrouter.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ai/dialects/connect.h"
#include "ai/money/balance.h"
#include "ai/transport/url.h"
#include "cli/accounts/credentials.h"
#include "cli/login/common.h"
#include "cli/login/key_entry.h"
#include "cli/oauth/helpers.h"
#include "core/lang/lang.h"
#include "platform/opener.h"
#include "platform/sigint.h"
#include "platform/socket.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "platform/unique_fd.h"

namespace vx::cli {

namespace {

constexpr std::string_view kFinishedPage =
    "<!doctype html><meta charset=utf-8><title>vexmoor</title><body style=\"font:16px "
    "system-ui;padding:3rem\"><h1>Done</h1><p>You can close this tab and go back to the "
    "terminal.</p>";
// A request is read up to its blank line, but never more than this nor for longer.
constexpr size_t kRequestCap = 8192;
constexpr auto kRequestTime = std::chrono::seconds(5);

std::string errno_text(int e) { return std::strerror(e); }

struct Receiver {
  std::vector<platform::UniqueFd> listeners;
  uint16_t port = 0;
};

std::expected<Receiver, std::string> open_receiver() {
  auto fail = [](int e) { return std::unexpected("cannot open the receiver: " + errno_text(e)); };
  Receiver r;
  platform::UniqueFd v4(platform::open_stream_socket(AF_INET));
  if (v4.get() < 0) return fail(errno);
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(v4.get(), reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0 || listen(v4.get(), 8) != 0)
    return fail(errno);
  socklen_t len = sizeof a4;
  if (getsockname(v4.get(), reinterpret_cast<sockaddr*>(&a4), &len) != 0) return fail(errno);
  r.port = ntohs(a4.sin_port);
  r.listeners.push_back(std::move(v4));
  // A browser may resolve localhost to ::1 first; without IPv6 one listener serves.
  platform::UniqueFd v6(platform::open_stream_socket(AF_INET6));
  if (v6.get() >= 0) {
    int only = 1;
    (void)setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons(r.port);
    if (bind(v6.get(), reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 && listen(v6.get(), 8) == 0)
      r.listeners.push_back(std::move(v6));
  }
  for (auto& fd : r.listeners)
    if (!platform::set_nonblocking(fd.get(), true)) return fail(errno);
  return r;
}

// Up to the blank line that ends the head, within the size and time limits; a request split
// over several packets is read whole.
std::optional<std::string> read_request(int fd) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kRequestTime;
  std::array<char, 2048> buf{};
  while (got.size() < kRequestCap && got.find("\r\n\r\n") == std::string::npos) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
    platform::set_receive_timeout(fd, left);
    const ssize_t n = recv(fd, buf.data(), std::min(buf.size(), kRequestCap - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got.append(buf.data(), static_cast<size_t>(n));
  }
  return got;
}

bool same_secret(std::string_view path, std::string_view secret) {
  constexpr std::string_view kPrefix = "/callback/";
  if (path.size() != kPrefix.size() + secret.size() || !path.starts_with(kPrefix)) return false;
  unsigned char diff = 0;  // every byte is compared: the time taken says nothing of the secret
  for (size_t i = 0; i < secret.size(); ++i)
    diff |= static_cast<unsigned char>(path[kPrefix.size() + i] ^ secret[i]);
  return diff == 0;
}

void answer(int fd, std::string_view status, std::string_view body) {
  const std::string text = fmt::format(
      "HTTP/1.1 {}\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: {}\r\n"
      "connection: close\r\n\r\n{}",
      status, body.size(), body);
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = platform::send_no_signal(fd, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The code a request brings, after answering it; none for every other request.
std::optional<std::string> serve_one(int fd, std::string_view secret) {
  auto request = read_request(fd);
  if (!request) return std::nullopt;
  const std::string text = platform::utf8_lossy(*request);
  std::string_view rest = text;
  auto word = [&rest]() {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    size_t end = rest.find_first_of(" \t\r\n");
    std::string_view w = rest.substr(0, end);
    rest.remove_prefix(w.size());
    return w;
  };
  const std::string_view method = word();
  const std::string_view target = word();
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  const bool matches = same_secret(path, secret);
  if (method != "GET") {
    answer(fd, matches ? "405 Method Not Allowed" : "404 Not Found", "vexmoor");
    return std::nullopt;
  }
  if (!matches) {
    answer(fd, "404 Not Found", "vexmoor");
    return std::nullopt;
  }
  std::string code;
  for (size_t start = 0; start <= query.size();) {
    const size_t amp = query.find('&', start);
    const std::string_view field =
        query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const size_t eq = field.find('=');
    if (eq != std::string_view::npos && field.substr(0, eq) == "code") {
      code = url_decode_component(field.substr(eq + 1));
      break;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (code.empty()) {
    answer(fd, "400 Bad Request", "vexmoor");
    return std::nullopt;
  }
  answer(fd, "200 OK", kFinishedPage);
  return code;
}

std::expected<std::string, std::string> serve(Receiver& receiver, std::string_view secret,
                                              std::chrono::seconds lifetime) {
  const auto deadline = std::chrono::steady_clock::now() + lifetime;
  for (;;) {
    bool any = false;
    for (auto& listener : receiver.listeners) {
      platform::UniqueFd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
          continue;
        return std::unexpected("the receiver does not answer: " + errno_text(errno));
      }
      any = true;
      if (!platform::set_nonblocking(conn.get(), false)) continue;
      if (auto code = serve_one(conn.get(), secret)) return std::move(*code);
    }
    if (any) continue;
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::string("the browser did not answer in time"));
    if (auto slept = sleep_unless_stopped(std::chrono::milliseconds(50)); !slept)
      return std::unexpected(slept.error());
  }
}

}  // namespace

const OpenRouterSignInParams& openrouter_params() {
  static const OpenRouterSignInParams params{"https://openrouter.ai/auth",
                                             "https://openrouter.ai/api/v1/auth/keys"};
  return params;
}

std::string openrouter_auth_url(std::string_view page, std::string_view challenge,
                                std::string_view callback) {
  return fmt::format("{}?code_challenge={}&code_challenge_method=S256&callback_url={}", page,
                     challenge, ai::url_encode_component(callback));
}

std::expected<std::string, std::string> exchange_code_for_key(std::string_view address,
                                                              std::string_view code,
                                                              std::string_view verifier) {
  auto answer = post_json(address, json_object_of_texts({{"code", code},
                                                         {"code_verifier", verifier},
                                                         {"code_challenge_method", "S256"}}));
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200)
    return std::unexpected(fmt::format("the code exchange failed ({}): {}", answer->status,
                                       describe_html_answer(answer->body)));
  std::string key = ai::json_string_field(answer->body, "key").value_or("");
  if (key.empty())
    return std::unexpected(
        fmt::format("no key in the answer: {}", describe_answer_fields(answer->body)));
  return key;
}

SignInOutcome openrouter_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                                 const platform::EnvLookup& env, bool /*interactive*/,
                                 LoginConsole& console) {
  return openrouter_sign_in_with(openrouter_params(), row, args, env, console);
}

SignInOutcome openrouter_sign_in_with(const OpenRouterSignInParams& params,
                                      const core::ProviderRow& row, const LoginArgs& args,
                                      const platform::EnvLookup& env, LoginConsole& console) {
  auto verifier = random_verifier();
  if (!verifier) return SignInFailed{verifier.error()};
  const std::string challenge = pkce_challenge(*verifier);
  auto exchange = [&](std::string_view code) -> SignInOutcome {
    auto key = exchange_code_for_key(params.key_exchange, code, *verifier);
    if (!key) return SignInFailed{key.error()};
    return ApiKeyGiven{std::move(*key)};
  };

  if (args.paste) {
    console.line(fmt::format(fmt::runtime(tr("open in the browser: {}")),
                             fmt::format("{}?code_challenge={}&code_challenge_method=S256",
                                         params.auth_page, challenge)));
    console.write(fmt::format(fmt::runtime(tr("the code from the {} page: ")), row.display_name));
    std::string code(platform::trim_unicode_space(read_stdin_line().value_or(std::string())));
    // Ctrl+C leaves the prompt's line open: the sentence that ends the sign-in starts a new one.
    if (platform::sigint_seen()) console.write("\n");
    if (code.empty()) return SignInFailed{"no code was typed"};
    return exchange(code);
  }

  std::array<uint8_t, 16> random{};
  if (auto read = ai::read_urandom(random); !read)
    return SignInFailed{"no source of random numbers: " + read.error()};
  auto receiver = open_receiver();
  if (!receiver) return SignInFailed{receiver.error()};
  const std::string secret =
      base64url_nopad(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
  const std::string callback = fmt::format("http://localhost:{}/callback/{}", receiver->port, secret);
  const std::string page = openrouter_auth_url(params.auth_page, challenge, callback);
  console.line(fmt::format(fmt::runtime(tr("opening {}: {}")), row.display_name, page));
  if (!platform::open_sign_in_page(page, env))
    console.line(tr("the browser did not open — follow the link yourself"));
  console.line(tr("waiting for the confirmation…"));
  auto code = serve(*receiver, secret, params.receiver_lifetime);
  receiver->listeners.clear();
  if (!code) return SignInFailed{code.error()};
  return exchange(*code);
}

}  // namespace vx::cli
