// The build stamp behind its marker: the file scan across buffer edges, the framing rules,
// the order of builds, and the stamp the real program carries.
#include "core/update/stamp.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

constexpr std::string_view kText =
    R"({"v":"1.4.0","c":"abc1234","h":"","d":1767605400,"ch":"nightly","t":"x86_64","f":1,"abi":1})";

std::string marked(std::string_view text) {
  return std::string(stamp_marker()) + std::string(text) + '\0';
}

// A file of `size` filler bytes with `insert` written at each offset.
fs::path file_with(const test::TempDir& dir, size_t size,
                   std::vector<std::pair<size_t, std::string>> inserts) {
  std::string bytes(size, 'z');
  for (auto& [at, text] : inserts) {
    if (bytes.size() < at + text.size()) bytes.resize(at + text.size(), 'z');
    bytes.replace(at, text.size(), text);
  }
  const fs::path p = dir.path() / "exe";
  test::write_file(p, bytes);
  return p;
}

TEST(BuildStampScan, FindsTheStampOnEitherSideOfTheBufferEdge) {
  test::TempDir dir;
  const BuildStamp want = *parse_build_stamp(kText);
  for (size_t at : {size_t{0}, size_t{262100}, size_t{262600}, size_t{262660}, size_t{262671},
                    size_t{600000}}) {
    auto got = read_build_stamp_of_file(file_with(dir, 700000, {{at, marked(kText)}}));
    ASSERT_TRUE(got) << at;
    EXPECT_EQ(*got, want) << at;
  }
}

TEST(BuildStampScan, PassesOverWhatIsNotAStamp) {
  test::TempDir dir;
  const std::string good = marked(kText);
  const std::pair<const char*, std::string> cases[] = {
      {"a number as v", marked(R"({"v":1,"c":"a"})")},
      {"another key first", marked(R"({"c":"a","v":"1"})")},
      {"space after the brace", marked(R"({ "v":"1","c":"a"})")},
      {"no closing brace", marked(R"({"v":"1","c":"a")")},
      {"513 bytes", marked(fmt::format(R"({{"v":"1","c":"a","z":"{}"}})", std::string(489, 'q')))},
      {"bad utf-8", marked("{\"v\":\"1\",\"c\":\"a\xff\"}")}};
  for (const auto& [what, bad] : cases) {
    EXPECT_EQ(*read_build_stamp_of_file(file_with(dir, 1000, {{10, bad}})), std::nullopt) << what;
    auto later = read_build_stamp_of_file(file_with(dir, 1000, {{10, bad}, {800, good}}));
    EXPECT_EQ(*later, parse_build_stamp(kText)) << what;
  }
  EXPECT_TRUE(parse_build_stamp(R"({ "v":"1","c":"a"})"));  // only the marker's form is strict
  EXPECT_TRUE(parse_stamp_after_marker(
      fmt::format(R"({{"v":"1","c":"a","z":"{}"}})", std::string(488, 'q'))));  // 512 bytes
  EXPECT_EQ(*read_build_stamp_of_file(file_with(dir, 0, {})), std::nullopt);
  EXPECT_EQ(read_build_stamp_of_file(dir.path() / "missing").error(),
            std::errc::no_such_file_or_directory);
  // Neither a pipe in the command's place nor a file too large to be a program is waited on
  // or read through.
  const auto pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(read_build_stamp_of_file(pipe).error(), std::errc::no_such_device);
  const auto large = file_with(dir, 1000, {{10, good}});
  std::filesystem::resize_file(large, kProgramFileBytes + 1);
  EXPECT_EQ(read_build_stamp_of_file(large).error(), std::errc::file_too_large);
}

TEST(BuildStampOrder, ComparesVersionNumbersThenBuildTime) {
  EXPECT_EQ(version_numbers("1.10.0-rc1"), (std::vector<uint64_t>{1, 10, 0}));
  EXPECT_EQ(version_numbers("1..2"), (std::vector<uint64_t>{1, 0, 2}));
  EXPECT_EQ(version_numbers(""), (std::vector<uint64_t>{0}));
  EXPECT_EQ(version_numbers("3.x.99999999999999999999"), (std::vector<uint64_t>{3, 0, 0}));
  auto stamp = [](const char* v, int64_t d) {
    BuildStamp s;
    s.v = v;
    s.c = "a";
    s.d = d;
    return s;
  };
  EXPECT_TRUE(stamp_is_older(stamp("1.2", 5), stamp("1.2.0", 1)));
  EXPECT_TRUE(stamp_is_older(stamp("1.9", 5), stamp("1.10", 1)));
  EXPECT_TRUE(stamp_is_older(stamp("1.2.0", 1), stamp("1.2.0-rc1", 2)));
  EXPECT_FALSE(stamp_is_older(stamp("1.2.0", 2), stamp("1.2.0", 2)));
  BuildStamp a = *parse_build_stamp(kText), b = a;
  b.x = false;
  b.h = "f", b.ch = "dev", b.t = "y", b.f = 9, b.abi = 9;
  EXPECT_NE(a, b);
  EXPECT_TRUE(same_build(a, b));
  b.d += 1;
  EXPECT_FALSE(same_build(a, b));
}

// The program holds its marker once, and behind it the stamp that `--version` names.
TEST(BuildStampScan, TheProgramCarriesItsOwnStampOnce) {
  const std::string program = test::program_path();
  const std::string bytes = test::read_file(program);
  size_t count = 0;
  for (size_t at = bytes.find(stamp_marker()); at != std::string::npos;
       at = bytes.find(stamp_marker(), at + 1))
    ++count;
  EXPECT_EQ(count, 1u);
  auto stamp = read_build_stamp_of_file(program);
  ASSERT_TRUE(stamp && *stamp);
  const auto version = test::run_command(fmt::format("'{}' --version", program));
  EXPECT_NE(version.out.find(fmt::format("{} \xC2\xB7 {} \xC2\xB7", (*stamp)->v, (*stamp)->c)),
            std::string::npos)
      << version.out;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
