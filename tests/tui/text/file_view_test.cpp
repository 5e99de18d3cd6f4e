#include "tui/text/file_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/temp_home.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST(FileView, WindowAroundTheWantedLine) {
  test::TempDir dir;
  write_file(dir.path() / "empty", "");
  write_file(dir.path() / "ten", lines(1, 10));
  write_file(dir.path() / "big", lines(1, 10'000));
  write_file(dir.path() / "crlf", "one\r\ntwo\rstill two\r\nthree");
  write_file(dir.path() / "bad", "ok \xff\xfe end\n");
  const struct {
    const char* name;
    std::uint64_t line;
    std::string want;
  } cases[] = {
      {"empty", 0, "1"},
      {"ten", 8, "1\n" + lines(1, 10).substr(0, lines(1, 10).size() - 1)},
      {"big", 5'000, "3500\n" + lines(3'500, 6'499).substr(0, lines(3'500, 6'499).size() - 1)},
      {"big", 9'900, "7001\n" + lines(7'001, 10'000).substr(0, lines(7'001, 10'000).size() - 1)},
      {"big", 0, "1\n" + lines(1, 3'000).substr(0, lines(1, 3'000).size() - 1)},
      {"crlf", 0, "1\none\ntwo\rstill two\nthree"},
      {"bad", 1, "1\nok \ufffd\ufffd end"},
  };
  for (const auto& k : cases) {
    auto got = load_file_view((dir.path() / k.name).string(), k.line);
    ASSERT_TRUE(got) << k.name << ": " << got.error().message;
    EXPECT_EQ(*got, k.want) << k.name << " at " << k.line;
  }
}

TEST(FileView, RefusesWhatIsNotAFileOfText) {
  test::TempDir dir;
  const fs::path nul = dir.path() / "nul.bin";
  write_file(nul, std::string("text\0more", 9));
  const fs::path late = dir.path() / "late.bin";
  write_file(late, std::string(kFileViewReadCap, 'x') + std::string(1, '\0'));
  const fs::path missing = dir.path() / "missing.txt";
  // A named pipe without a writer: an open of it for reading would wait for ever.
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path path;
    FileViewErrorKind kind;
    std::string message;
  } cases[] = {
      {nul, FileViewErrorKind::NotText, nul.string() + ": not text"},
      {dir.path(), FileViewErrorKind::Directory, dir.path().string() + ": a directory, not a file"},
      {missing, FileViewErrorKind::Open, missing.string() + ": No such file or directory"},
      {fifo, FileViewErrorKind::Open,
       fifo.string() + ": not a regular file (a device, a pipe or a socket)"},
  };
  for (const auto& k : cases) {
    auto got = load_file_view(k.path.string(), 1);
    ASSERT_FALSE(got) << k.path;
    EXPECT_EQ(got.error().kind, k.kind);
    EXPECT_EQ(got.error().message, k.message);
  }
  // A NUL byte after the first 4 MiB is not seen.
  auto got = load_file_view(late.string(), 1);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->size(), 2 + kFileViewReadCap);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
