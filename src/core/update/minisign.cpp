// minisign signatures and the update feed.
#include "core/update/minisign.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "core/update/blake2b.h"
#include "core/update/ed25519.h"
#include "platform/text/strings.h"

// The release key is part of the program; a build with tests may put the key of a pair made
// when it was configured in its place, so that tests can sign feeds.
#ifndef VX_UPDATE_PUBLIC_KEY
#define VX_UPDATE_PUBLIC_KEY "RWSmgNTx95uDLjh1c+6T5E+ERnDJrbCmAeLoMt+MJt5K8/nlsCkNmMRV"
#endif

namespace vx::core {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr uint64_t kDay = 86400;
constexpr uint64_t kStaleAfter = 30 * kDay;

std::vector<std::string_view> signature_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) lines.push_back(platform::take_line(text));
  return lines;
}

}  // namespace

std::string_view minisign_public_key() { return VX_UPDATE_PUBLIC_KEY; }

std::expected<std::string, std::string> minisign_verify(std::string_view key,
                                                        std::string_view data,
                                                        std::string_view signature) {
  const std::optional<std::string> pk = decode_base64(platform::trim_spaces(key));
  if (!pk) return std::unexpected("the public key is not base64");
  if (pk->size() != 42) return std::unexpected("not a minisign public key");
  if (!pk->starts_with("Ed")) return std::unexpected("not an Ed25519 minisign public key");
  const std::string_view ed_key = std::string_view(*pk).substr(10);
  if (!ed25519_point_decodes(ed_key)) return std::unexpected("a public key off the curve");

  const std::vector<std::string_view> lines = signature_lines(signature);
  const std::optional<std::string> sig =
      lines.size() >= 2 ? decode_base64(platform::trim_spaces(lines[1])) : std::nullopt;
  if (!sig) return std::unexpected("no signature line");
  if (sig->size() != 74) return std::unexpected("a signature of the wrong length");
  if (!sig->starts_with("ED")) return std::unexpected("not a prehashed (ED) signature");
  if (sig->compare(2, 8, *pk, 2, 8) != 0) return std::unexpected("signed with another key");
  if (lines.size() < 3 || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected("no trusted comment");
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  const std::optional<std::string> global =
      lines.size() >= 4 ? decode_base64(platform::trim_spaces(lines[3])) : std::nullopt;
  if (!global || global->size() != 64) return std::unexpected("no global signature");

  const std::string_view file_sig = std::string_view(*sig).substr(10);
  const std::array<uint8_t, 64> digest = blake2b_512(data);
  if (!ed25519_verify_strict(
          ed_key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
          file_sig))
    return std::unexpected("the signature does not hold");
  std::string signed_comment(file_sig);
  signed_comment += comment;
  if (!ed25519_verify_strict(ed_key, signed_comment, *global))
    return std::unexpected("the trusted comment's signature does not hold");
  return std::string(comment);
}

std::expected<void, std::string> check_update_feed(std::string_view latest,
                                                   std::string_view signature,
                                                   std::string_view expected_release,
                                                   int64_t now) {
  auto comment = minisign_verify(minisign_public_key(), latest, signature);
  if (!comment) return std::unexpected(fmt::format("latest: {}", comment.error()));
  std::optional<std::string_view> release, file;
  std::optional<uint64_t> timestamp;
  bool timestamp_seen = false;
  std::string_view rest = *comment;
  for (;;) {
    const size_t tab = rest.find('\t');
    const std::string_view item = rest.substr(0, tab);
    if (const size_t colon = item.find(':'); colon != std::string_view::npos) {
      const std::string_view k = item.substr(0, colon), v = item.substr(colon + 1);
      if (k == "timestamp") {
        timestamp_seen = true;
        timestamp = platform::parse_plus_decimal(v);
      } else if (k == "file") {
        file = v;
      } else if (k == "latest") {
        release = v;
      }
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!timestamp_seen || !timestamp || !release || file != "latest")
    return std::unexpected("latest: its signature names no release");
  if (*release != expected_release)
    return std::unexpected(
        fmt::format("the signature of latest names {}, not {}", *release, expected_release));
  const uint64_t at = *timestamp, t = now > 0 ? static_cast<uint64_t>(now) : 0;
  if (at > t && at - t > kDay) return std::unexpected("update feed signed in the future");
  if (at < t && t - at > kStaleAfter)
    return std::unexpected(
        fmt::format("update feed is stale: latest was signed {} days ago", (t - at) / kDay));
  return {};
}

}  // namespace vx::core
