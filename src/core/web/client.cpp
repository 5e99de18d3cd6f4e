// The guarded web client and its name-resolution thread.
#include "core/web/client.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "ai/transport/http.h"
#include "ai/transport/http_client.h"
#include "ai/transport/url.h"
#include "core/providers/extra.h"
#include "platform/channel.h"
#include "platform/text/text.h"

namespace vx::core::web {
namespace {

using namespace std::chrono_literals;

// An IP literal as a socket address with the port, or none for a host name.
std::optional<ai::SocketAddress> literal_address(const std::string& host, uint16_t port) {
  ai::SocketAddress a;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    auto* s = reinterpret_cast<sockaddr_in*>(&a.storage);
    s->sin_family = AF_INET;
    s->sin_port = htons(port);
    s->sin_addr = v4;
    a.length = sizeof(sockaddr_in);
    return a;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&a.storage);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    s->sin6_addr = v6;
    a.length = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

bool is_refused_ipv6(const uint8_t* b) {
  bool mapped =
      std::all_of(b, b + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xFF && b[11] == 0xFF;
  if (mapped)
    return is_refused_ipv4((uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) |
                           (uint32_t{b[14]} << 8) | b[15]);
  // Only global unicast (2000::/3) may pass at all.
  if ((b[0] & 0xE0) != 0x20) return true;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02) return true;                   // 2001::/23
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return true;  // 2001:db8::/32
  if (b[0] == 0x20 && b[1] == 0x02) return true;                                  // 2002::/16
  if (b[0] == 0x3F && b[1] == 0xFF) return true;                                  // 3fff::/16
  return false;
}

// ---- The name-resolution thread ----
//
// One thread resolves every host name of the process. Requests wait in a bounded queue (not a
// single slot: the web calls of one model step would otherwise find it "busy" at once), each
// requester waiting on its own reply channel within its own deadline and cancel flag.

constexpr size_t kDnsQueueLimit = 64;
constexpr size_t kMaxAddresses = 32;

using DnsReply = std::expected<std::vector<ai::SocketAddress>, std::string>;

struct DnsRequest {
  std::shared_ptr<platform::Channel<DnsReply>> reply;
  std::string host;
  uint16_t port = 0;
};

struct DnsQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<DnsRequest> waiting;
};

DnsReply resolve_now(const std::string& host, uint16_t port) {
  if (auto a = literal_address(host, port)) return std::vector{*a};
  if (host.find('\0') != std::string::npos) return std::unexpected("web: hostname lookup failed");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
    return std::unexpected("web: hostname lookup failed");
  std::vector<ai::SocketAddress> out;
  for (addrinfo* p = found; p; p = p->ai_next) {
    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
    ai::SocketAddress a;
    std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
    a.length = p->ai_addrlen;
    if (p->ai_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(port);
    else
      reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(port);
    out.push_back(a);
  }
  ::freeaddrinfo(found);
  if (out.size() > kMaxAddresses)
    return std::unexpected("web: hostname returned too many addresses to validate");
  return out;
}

void dns_worker_loop(DnsQueue& q) {
  for (;;) {
    DnsRequest r;
    {
      std::unique_lock lock(q.mu);
      q.cv.wait(lock, [&] { return !q.waiting.empty(); });
      r = std::move(q.waiting.front());
      q.waiting.pop_front();
    }
    // A requester that gave up has dropped its end; the answer is simply lost.
    r.reply->send(resolve_now(r.host, r.port));
  }
}

DnsQueue* start_dns_worker() {
  static DnsQueue* queue = [] {
    auto* q = new DnsQueue;  // lives as long as the process, like its thread
    std::thread([q] {
      pthread_setname_np(pthread_self(), "web-dns");
      dns_worker_loop(*q);
    }).detach();
    return q;
  }();
  return queue;
}

// ---- Kept connections ----

struct KeptWebConnection {
  ai::HttpConnection connection;
  std::string host;
  uint16_t port = 0;
  bool https = false;
  std::vector<ai::SocketAddress> addresses;
  std::chrono::steady_clock::time_point stamp;
};

struct KeptList {
  std::mutex mu;
  std::deque<KeptWebConnection> list;
};

KeptList& kept() {
  static auto* k = new KeptList;
  return *k;
}

void prune_kept(std::deque<KeptWebConnection>& list, std::vector<KeptWebConnection>& closed) {
  auto now = std::chrono::steady_clock::now();
  for (auto it = list.begin(); it != list.end();) {
    if (it->stamp <= now && std::chrono::floor<std::chrono::seconds>(now - it->stamp) >= 30s) {
      closed.push_back(std::move(*it));
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

void take_kept(ai::HttpClient& client) {
  std::vector<KeptWebConnection> closed;
  std::lock_guard lock(kept().mu);
  prune_kept(kept().list, closed);
  auto& list = kept().list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->host == client.url.host && it->port == client.url.port &&
        it->https == client.url.https && it->addresses == *client.resolved) {
      client.connection = std::move(it->connection);
      list.erase(it);
      break;
    }
  }
}

void put_back(ai::HttpClient& client) {
  if (client.connection.is_none()) return;
  std::vector<KeptWebConnection> closed;
  {
    std::lock_guard lock(kept().mu);
    auto& list = kept().list;
    prune_kept(list, closed);
    if (list.size() >= 4) {
      closed.push_back(std::move(list.front()));
      list.pop_front();
    }
    list.push_back({std::move(client.connection), client.url.host, client.url.port,
                    client.url.https, *client.resolved, std::chrono::steady_clock::now()});
  }
  // `closed` goes out of scope here, after the lock: closing may take a TLS goodbye.
}

std::string authority_of(std::string_view normalized) {
  size_t start = normalized.find("://") + 3;
  size_t end = normalized.find('/', start);
  return std::string(normalized.substr(start, end - start));
}

std::optional<std::string> redirect_target(std::string_view current, bool https,
                                           std::string_view location) {
  std::string scheme = https ? "https" : "http";
  std::string target;
  std::string_view path = current.substr(current.find('/', current.find("://") + 3));
  std::string_view path_only = path.substr(0, path.find('?'));
  // The other forms keep the current address's scheme and authority.
  const std::string authority = authority_of(current);
  const std::string origin = scheme + "://" + authority;
  if (location.find("://") != std::string_view::npos) {
    target = std::string(location);
  } else if (location.starts_with("//")) {
    target = scheme + ":" + std::string(location);
  } else if (location.starts_with("/")) {
    target = origin + std::string(location);
  } else if (location.starts_with("?")) {
    target = origin + std::string(path_only) + std::string(location);
  } else {
    auto split = split_at_last_slash(path_only);
    std::string dir = split ? std::string(split->first) : std::string();
    target = origin + dir + "/" + std::string(location);
  }
  auto normalized = normalize_url(target);
  if (!normalized) return std::nullopt;
  if (https && !normalized->starts_with("https://")) return std::nullopt;
  return normalized;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
  if (text.size() > kMaxUrlBytes) return std::nullopt;
  auto u = ai::parse_url(text);
  if (!u) return std::nullopt;
  std::string out = u->https ? "https://" : "http://";
  std::string host = ascii_lower(u->host);
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (u->port != (u->https ? 443 : 80)) out += ":" + std::to_string(u->port);
  out += u->path.empty() ? "/" : u->path;
  return out;
}

std::expected<std::chrono::nanoseconds, std::string> check_web_deadline(
    const platform::CancelFlag* cancel, Deadline deadline) {
  if (cancel && cancel->is_set()) return std::unexpected("web: interrupted");
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= decltype(left)::zero()) return std::unexpected("web: deadline exceeded");
  return std::chrono::duration_cast<std::chrono::nanoseconds>(left);
}

bool is_refused_ipv4(uint32_t a) {
  struct Net {
    uint32_t net;
    int bits;
  };
  static constexpr Net kRefused[] = {
      {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
      {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
      {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
  };
  return std::any_of(std::begin(kRefused), std::end(kRefused), [&](const Net& n) {
    return (a >> (32 - n.bits)) == (n.net >> (32 - n.bits));
  });
}

bool is_refused_address(const ai::SocketAddress& address) {
  if (address.family() == AF_INET) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(&address.storage);
    return is_refused_ipv4(ntohl(s->sin_addr.s_addr));
  }
  if (address.family() == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    return is_refused_ipv6(s->sin6_addr.s6_addr);
  }
  return true;
}

std::optional<bool> is_refused_ip_text(std::string_view text) {
  auto a = literal_address(std::string(text), 0);
  if (!a) return std::nullopt;
  return is_refused_address(*a);
}

bool is_forwarded_header(std::string_view name) {
  std::string n = ascii_lower(name);
  return n != "cookie" && n != "x-api-key" && n != "authorization" && n != "x-goog-api-key" &&
         n != "x-subscription-token";
}

std::optional<std::pair<std::string_view, std::string_view>> split_at_last_slash(
    std::string_view text) {
  size_t at = text.rfind('/');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

std::expected<std::vector<ai::SocketAddress>, std::string> resolve_web_host(
    const std::string& host, uint16_t port, const platform::CancelFlag* cancel, Deadline deadline) {
  auto reply = std::make_shared<platform::Channel<DnsReply>>();
  DnsQueue* q = start_dns_worker();
  {
    std::lock_guard lock(q->mu);
    if (q->waiting.size() >= kDnsQueueLimit)
      return std::unexpected("web: hostname resolver is busy; try again later");
    q->waiting.push_back({reply, host, port});
  }
  q->cv.notify_one();
  for (;;) {
    auto left = check_web_deadline(cancel, deadline);
    if (!left) return std::unexpected(left.error());
    auto got = reply->recv_wait(std::min<std::chrono::nanoseconds>(*left, 100ms));
    if (got) return std::move(*got);
    if (got.error() == platform::ChannelEnd::Closed)
      return std::unexpected("web: hostname resolver stopped");
  }
}

std::expected<ai::HttpResponse, std::string> web_client_request(const WebRequest& request) {
  auto start = normalize_url(request.url);
  if (!start && request.url.size() > kMaxUrlBytes)
    return std::unexpected(
        fmt::format("web: the URL is {} bytes long, longer than the {} bytes an address may have",
                    request.url.size(), kMaxUrlBytes));
  if (!start) return std::unexpected("web: invalid HTTP(S) URL");
  auto origin = ai::parse_url(*start);
  if (!origin) return std::unexpected("web: invalid HTTP(S) URL");
  std::vector<ai::HttpHeader> headers = request.headers;
  std::string current = *start;
  bool service_request = request.method != "GET" && request.method != "HEAD";
  for (int hop = 0;; ++hop) {
    if (auto d = check_web_deadline(request.cancel, request.deadline); !d)
      return std::unexpected(d.error());
    auto url = ai::parse_url(current);
    if (!url) return std::unexpected("web: invalid HTTP(S) URL");
    bool same_origin =
        url->host == origin->host && url->port == origin->port && url->https == origin->https;
    std::vector<ai::SocketAddress> addresses;
    if (auto literal = literal_address(url->host, url->port)) {
      addresses.push_back(*literal);
    } else {
      auto found = resolve_web_host(url->host, url->port, request.cancel, request.deadline);
      if (!found) return std::unexpected(found.error());
      addresses = std::move(*found);
    }
    if (addresses.empty()) return std::unexpected("web: hostname has no addresses");
    bool check = request.refuse_private || (request.refuse_private_off_origin && !same_origin);
    if (check && std::any_of(addresses.begin(), addresses.end(), is_refused_address))
      return std::unexpected(
          "web: private or special-use destination refused (including DNS and redirects)");
    if (!same_origin)
      std::erase_if(headers, [](const ai::HttpHeader& h) { return !is_forwarded_header(h.name); });

    ai::HttpClient client(*url);
    client.resolved = addresses;
    if (request.cancel) client.cancel = *request.cancel;
    if (!service_request) take_kept(client);
    auto left = check_web_deadline(request.cancel, request.deadline);
    if (!left) return std::unexpected(left.error());
    auto answer =
        ai::http_request(client, request.method, headers, request.body, kWebBodyLimit, *left);
    if (!answer) return std::unexpected("web: request failed (network, cancellation or deadline)");
    put_back(client);
    if (auto d = check_web_deadline(request.cancel, request.deadline); !d)
      return std::unexpected(d.error());
    int status = answer->status;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
      return std::move(*answer);

    if (hop == 5) return std::unexpected("web: too many redirects");
    if (service_request) return std::unexpected("web: redirect of service request refused");
    const ai::HttpHeader* location = nullptr;
    for (const auto& h : answer->headers)
      if (platform::eq_ignore_ascii_case(h.name, "location")) {
        location = &h;
        break;
      }
    if (!location) return std::unexpected("web: redirect without Location");
    auto next = redirect_target(current, url->https, location->value);
    if (!next) return std::unexpected("web: invalid redirect");
    current = std::move(*next);
  }
}

}  // namespace vx::core::web
