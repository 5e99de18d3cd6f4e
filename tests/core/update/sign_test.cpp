// The update signature check: base64, BLAKE2b-512 and strict Ed25519 against published vectors
// and real peers (b2sum, minisign, python3-nacl), and the feed's refusals.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/update/blake2b.h"
#include "core/update/ed25519.h"
#include "core/update/minisign.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string digest_hex(std::string_view data) {
  const auto d = blake2b_512(data);
  return hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

bool have(const char* program) {
  return test::run_command(fmt::format("command -v {} >/dev/null 2>&1", program)).status == 0;
}

TEST(UpdateBase64, FollowsRfc4648AndRefusesLooseForms) {
  const std::pair<const char*, const char*> good[] = {
      {"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},         {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"Zh==", "f"}};
  for (auto [in, out] : good) EXPECT_EQ(decode_base64(in), out) << in;
  for (const char* bad : {"Zg=", "Z=g=", "Zm9v\n", " Zm9v", "Zg===", "=Zg=", "Zm9v=A==", "Zm-v"})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

TEST(UpdateBlake2b, MatchesRfc7693AndB2sum) {
  EXPECT_EQ(digest_hex("abc"),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  EXPECT_EQ(digest_hex(""),
            "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
            "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
  if (!have("b2sum")) GTEST_SKIP() << "b2sum is not installed";
  test::TempDir dir;
  // Around the block size of 128 bytes: the last block is the one compressed as final.
  for (size_t n : {1u, 127u, 128u, 129u, 256u, 1000u}) {
    std::string data;
    for (size_t i = 0; i < n; ++i) data.push_back(static_cast<char>(i * 7 + 3));
    test::write_file(dir.path() / "d", data);
    const auto r = test::run_command(fmt::format("b2sum '{}'", (dir.path() / "d").string()));
    EXPECT_EQ(r.out.substr(0, 128), digest_hex(data)) << n;
  }
}

// RFC 8032, 7.1, tests 1 and 2.
const std::string kPk1 = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kSig1 = unhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
const std::string kPk2 = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string kSig2 = unhex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

// A signature whose S has the group order added: the same point equation, a second encoding.
std::string with_order_added(std::string sig) {
  const std::string order =
      unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(sig[32 + i]) +
                         static_cast<unsigned char>(order[i]) + carry;
    sig[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  return sig;
}

struct StrictCase {
  const char* what;
  std::string pk, msg, sig;
  bool holds;
};

std::vector<StrictCase> strict_cases() {
  const std::string identity = unhex("01") + std::string(31, '\0');
  const std::string zero(32, '\0');
  return {
      {"rfc 8032 test 1", kPk1, "", kSig1, true},
      {"rfc 8032 test 2", kPk2, unhex("72"), kSig2, true},
      {"another message", kPk2, unhex("73"), kSig2, false},
      {"S plus the group order", kPk1, "", with_order_added(kSig1), false},
      {"A = R = identity, S = 0", identity, "anything", identity + zero, false},
      {"R = identity, S = 0", kPk1, "anything", identity + zero, false},
      {"key of order 2 (y = -1)",
       unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), "x",
       identity + zero, false},
      {"key off the curve (y = 2)", unhex("02") + std::string(31, '\0'), "", kSig1, false},
      {"key y = p, not canonical",
       unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), "", kSig1, false},
  };
}

TEST(UpdateEd25519, VerifiesStrictly) {
  for (const StrictCase& c : strict_cases())
    EXPECT_EQ(ed25519_verify_strict(c.pk, c.msg, c.sig), c.holds) << c.what;
  EXPECT_TRUE(ed25519_point_decodes(kPk1));
  EXPECT_FALSE(ed25519_point_decodes(unhex("02") + std::string(31, '\0')));
  // x = 0 with the sign bit set does not decode.
  EXPECT_FALSE(ed25519_point_decodes(unhex("01") + std::string(30, '\0') + unhex("80")));
}

// The system's Python first: a Python of the person's own may lack Debian's modules.
std::optional<std::string> python_with_nacl() {
  for (const char* python : {"/usr/bin/python3", "python3"})
    if (test::run_command(fmt::format("{} -c 'import nacl.bindings' 2>/dev/null", python)).status ==
        0)
      return python;
  return std::nullopt;
}

// libsodium (through python3-nacl) is the strict verifier we agree with case by case.
TEST(UpdateEd25519, AgreesWithLibsodium) {
  const std::optional<std::string> python = python_with_nacl();
  if (!python) GTEST_SKIP() << "python3-nacl is not installed";
  // One run of Python for all cases: a line of verdict each.
  std::string script = "import nacl.bindings as b\n";
  std::string want;
  for (const StrictCase& c : strict_cases()) {
    script += fmt::format(
        "try:\n b.crypto_sign_open(bytes.fromhex('{}') + bytes.fromhex('{}'), bytes.fromhex('{}'))"
        "; print('holds')\nexcept Exception: print('refused')\n",
        hex(c.sig), hex(c.msg), hex(c.pk));
    want += fmt::format("{}: {}\n", c.what, c.holds ? "holds" : "refused");
  }
  test::TempDir dir;
  test::write_file(dir.path() / "v.py", script);
  const auto r = test::run_command(fmt::format("{} '{}'", *python, (dir.path() / "v.py").string()));
  std::string got;
  std::string_view rest = r.out;
  for (const StrictCase& c : strict_cases()) {
    const size_t nl = rest.find('\n');
    got += fmt::format("{}: {}\n", c.what, rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  EXPECT_EQ(got, want);
}

// Signs files with the pair the test build made when it was configured.
struct Signer {
  test::TempDir dir;
  fs::path key_dir{VX_UPDATE_KEY_DIR};
  static bool available() { return std::string_view(VX_UPDATE_KEY_DIR).size() > 0 && have("minisign"); }
  std::string sign(std::string_view data, const std::string& comment, const char* extra = "") {
    test::write_file(dir.path() / "latest", data);
    fs::remove(dir.path() / "latest.minisig");
    const auto r = test::run_command(fmt::format(
        "minisign -S -s '{}' -m '{}' -t \"$(printf '{}')\" {} >/dev/null 2>&1",
        (key_dir / "minisign.key").string(), (dir.path() / "latest").string(), comment, extra));
    EXPECT_EQ(r.status, 0) << comment;
    return test::read_file(dir.path() / "latest.minisig");
  }
};

constexpr std::string_view kLatest =
    R"({"v":"1.4.1","c":"abc1235","h":"","d":1767605400,"ch":"nightly","t":"x","f":1,"abi":1})";
constexpr std::string_view kName = "1.4.1-abc1235-20260105.0930";

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string feed_comment(int64_t timestamp, std::string_view name = kName) {
  return fmt::format("timestamp:{}\\tfile:latest\\tlatest:{}", timestamp, name);
}

TEST(UpdateFeed, AcceptsMinisignsFeedAndRefusesWithItsReasons) {
  if (!Signer::available()) GTEST_SKIP() << "minisign is not installed: no test key was made";
  Signer s;
  const int64_t now = now_seconds();
  const std::string sig = s.sign(kLatest, feed_comment(now));
  EXPECT_TRUE(check_update_feed(kLatest, sig, kName, now));

  std::string crlf;
  for (char ch : sig) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(check_update_feed(kLatest, crlf, kName, now)) << "CR LF line ends";

  std::string flipped(kLatest);
  flipped[10] ^= 1;
  EXPECT_EQ(check_update_feed(flipped, sig, kName, now).error(),
            "latest: the signature does not hold");

  std::string edited = sig;
  edited.replace(edited.find("file:latest"), 11, "file:lateSt");
  EXPECT_EQ(check_update_feed(kLatest, edited, kName, now).error(),
            "latest: the trusted comment's signature does not hold");

  EXPECT_EQ(check_update_feed(kLatest, s.sign(kLatest, feed_comment(now), "-l"), kName, now)
                .error(),
            "latest: not a prehashed (ED) signature");

  const std::pair<int64_t, const char*> ages[] = {
      {now - 30 * 86400, nullptr},
      {now - 30 * 86400 - 1, "update feed is stale: latest was signed 30 days ago"},
      {now - 31 * 86400, "update feed is stale: latest was signed 31 days ago"},
      {now + 86400, nullptr},
      {now + 86401, "update feed signed in the future"}};
  for (auto [at, text] : ages) {
    auto r = check_update_feed(kLatest, s.sign(kLatest, feed_comment(at)), kName, now);
    if (text) EXPECT_EQ(r.error(), text) << at - now;
    else EXPECT_TRUE(r) << at - now;
  }

  const std::pair<std::string, std::string> comments[] = {
      {feed_comment(now, "1.4.0-abc1234-20260105.0930"),
       fmt::format("the signature of latest names 1.4.0-abc1234-20260105.0930, not {}", kName)},
      {fmt::format("timestamp:{}\\tfile:latest\\tlatest:{}\\tfile:other", now, kName),
       "latest: its signature names no release"},
      {fmt::format("timestamp: {}\\tfile:latest\\tlatest:{}", now, kName),
       "latest: its signature names no release"},
      {fmt::format("timestamp:+{}\\tfile:latest\\tlatest:{}", now, kName), ""},
      {fmt::format("timestamp:{}\\tfile:latest", now), "latest: its signature names no release"}};
  for (const auto& [comment, text] : comments) {
    auto r = check_update_feed(kLatest, s.sign(kLatest, comment), kName, now);
    if (text.empty()) EXPECT_TRUE(r) << comment;
    else EXPECT_EQ(r.error(), text) << comment;
  }
}

TEST(UpdateFeed, RefusesKeysAndSignaturesOfTheWrongShape) {
  if (!Signer::available()) GTEST_SKIP() << "minisign is not installed: no test key was made";
  Signer s;
  const std::string sig = s.sign(kLatest, feed_comment(now_seconds()));
  // Another pair's key, and keys that are not Ed25519 keys.
  test::TempDir other;
  ASSERT_EQ(test::run_command(fmt::format("minisign -G -W -p '{0}/k.pub' -s '{0}/k.key' >/dev/null",
                                          other.path().string()))
                .status,
            0);
  const std::string other_key = test::read_file(other.path() / "k.pub");
  const std::string other_text = other_key.substr(other_key.find('\n') + 1);
  const std::string key = std::string(minisign_public_key()) + "\n";
  const std::string raw = *decode_base64(minisign_public_key());
  auto encode = [&](const std::string& bytes) {
    // The test only needs keys of the right length: reuse the real key's shape.
    test::write_file(other.path() / "raw", bytes);
    return test::run_command(fmt::format("base64 -w0 '{}'", (other.path() / "raw").string())).out;
  };
  const std::pair<std::string, const char*> keys[] = {
      {key, nullptr},
      {other_text, "signed with another key"},
      {"RWS*", "the public key is not base64"},
      {"Zm9v", "not a minisign public key"},
      {encode("Xd" + raw.substr(2)), "not an Ed25519 minisign public key"},
      {encode(raw.substr(0, 10) + unhex("02") + std::string(31, '\0')),
       "a public key off the curve"}};
  for (const auto& [k, text] : keys) {
    auto r = minisign_verify(k, kLatest, sig);
    if (text) EXPECT_EQ(r.error(), text) << k;
    else EXPECT_TRUE(r) << r.error();
  }

  const size_t l2 = sig.find('\n') + 1, l3 = sig.find('\n', l2) + 1, l4 = sig.find('\n', l3) + 1;
  const std::pair<std::string, const char*> sigs[] = {
      {sig.substr(0, l2), "no signature line"},
      {sig.substr(0, l2) + "RW=S\n", "no signature line"},
      {sig.substr(0, l2) + "Zm9v\n", "a signature of the wrong length"},
      {sig.substr(0, l3), "no trusted comment"},
      {sig.substr(0, l3) + "trusted comment:x\n", "no trusted comment"},
      {sig.substr(0, l4), "no global signature"},
      {sig.substr(0, l4) + "Zm9v\n", "no global signature"}};
  for (const auto& [text, why] : sigs) EXPECT_EQ(minisign_verify(key, kLatest, text).error(), why);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
