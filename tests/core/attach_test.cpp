// Attachments: sniffing, loading within the limits, and @ mentions in a prompt.
#include "core/attach.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::string png(uint32_t w, uint32_t h, size_t total = 64) {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
  b.resize(std::max(total, b.size()), '\0');
  return b;
}

TEST(Sniff, Kinds) {
  EXPECT_EQ(sniff_attachment(png(3, 4).substr(0, 20)).kind, ai::MediaKind::Png);
  EXPECT_EQ(sniff_attachment(png(3, 4).substr(0, 20)).width, 0u);
  auto p = sniff_attachment(png(640, 480));
  EXPECT_EQ(p.width, 640u);
  EXPECT_EQ(p.height, 480u);
  std::string webp = std::string("RIFF\0\0\0\0WEBPVP8L", 16) + std::string(4, '\0') + "\x2F";
  uint32_t v = (99u) | (49u << 14);
  for (int s = 0; s < 32; s += 8) webp += static_cast<char>((v >> s) & 0xFF);
  auto w = sniff_attachment(webp);
  EXPECT_EQ(w.kind, ai::MediaKind::Webp);
  EXPECT_EQ(w.width, 100u);
  EXPECT_EQ(w.height, 50u);
  auto pdf = sniff_attachment("%PDF-1.4 /Type /Pages /Type /Page /Type/Page\n");
  EXPECT_EQ(pdf.kind, ai::MediaKind::Pdf);
  EXPECT_EQ(pdf.pages, 2u);
  EXPECT_EQ(sniff_attachment(std::string("\0\0\0\x18"
                                         "ftypheic",
                                         12))
                .kind,
            ai::MediaKind::Heic);
  EXPECT_EQ(sniff_attachment(std::string("\0\0\0\x18"
                                         "ftypmif1",
                                         12))
                .kind,
            ai::MediaKind::Heif);
  EXPECT_EQ(sniff_attachment("\xFF\xD8\xFF\xE0\x00\x10").kind, ai::MediaKind::Jpeg);
  EXPECT_EQ(format_byte_size(1023), "1023 B");
  EXPECT_EQ(format_byte_size(5242880), "5 MB");
  EXPECT_EQ(format_byte_size(1536), "1.5 KB");
}

TEST(Attach, LimitsAndChanges) {
  test::TempDir dir;
  auto p = (dir.path() / "a.png").string();
  test::write_file(p, png(10, 10, 5242880));
  auto a = attach_file_argument(p, "/");
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(load_attachment(*a, {}));
  test::write_file(p, png(10, 10, 5242881));
  a = attach_file_argument(p, "/");
  auto over = load_attachment(*a, {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), p + ": image 5242881 B — over the limit of 5 MB");
  // Either side over the limit refuses the image; both at it pass.
  struct Side {
    uint32_t width, height;
    bool refused;
  } sides[] = {{8001, 10, true}, {10, 8001, true}, {8000, 8000, false}};
  for (const Side& side : sides) {
    test::write_file(p, png(side.width, side.height));
    a = attach_file_argument(p, "/");
    auto loaded = load_attachment(*a, {});
    EXPECT_EQ(!loaded, side.refused) << side.width << "x" << side.height;
    if (side.refused)
      EXPECT_EQ(loaded.error(),
                fmt::format("{}: image {}×{} — a side over 8000 px", p, side.width, side.height));
  }
  test::write_file(p, png(10, 10) + "x");
  EXPECT_EQ(load_attachment(*a, {}).error(), p + ": the file changed after it was attached");
  test::write_file(dir.path() / "empty.txt", "");
  EXPECT_EQ(attach_file_argument("empty.txt", dir.path().string()).error(),
            "empty.txt: the file is empty — nothing to attach");
  EXPECT_EQ(attach_file_argument("nope.png", dir.path().string()).error(),
            "nope.png: no such file");
}

TEST(Attach, APipeIsNeverOpenedAndAHugeImageNeverRead) {
  test::TempDir dir;
  const fs::path pipe = dir.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(read_file_head(pipe.string(), 0).error(), ENODEV);
  EXPECT_EQ(attach_file_argument("pipe.png", dir.path().string()).error(),
            "pipe.png: not an ordinary file");
  auto m = resolve_prompt_mentions("see @pipe.png", dir.path().string());
  EXPECT_EQ(m.warnings, std::vector<std::string>{"pipe.png: not an ordinary file"});
  // Attached as a file, a pipe by the time it is sent.
  EXPECT_EQ(load_attachment(Attachment{"pipe.png", pipe.string(), 0}, {}).error(),
            "pipe.png: the file changed after it was attached");

  // The head of a picture and 20 GiB of holes: attached by its size, refused unread.
  const fs::path huge = dir.path() / "huge.png";
  test::write_file(huge, png(10, 10));
  ASSERT_EQ(::truncate(huge.c_str(), off_t{20} << 30), 0);
  auto a = attach_file_argument("huge.png", dir.path().string());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(load_attachment(*a, {}).error(), "huge.png: 20 GB — over the limit of 10 MB");
}

TEST(Mentions, RewriteAndAttach) {
  test::TempHome home;
  test::TempDir dir;
  auto cwd = dir.path().string();
  test::write_file(dir.path() / "shot.png", png(2, 2));
  test::write_file(dir.path() / "my shot.png", png(2, 2));
  test::write_file(home.home() / "pic.png", png(2, 2));
  fs::create_directories(dir.path() / "folder");
  auto m = resolve_prompt_mentions("look at @shot.png, and mail me@shot.png or @shot.png", cwd);
  EXPECT_EQ(m.text, "look at shot.png, and mail me@shot.png or shot.png");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].name, "@shot.png");
  m = resolve_prompt_mentions("see @'my shot.png' and @my\\ shot.png", cwd);
  EXPECT_EQ(m.text, "see 'my shot.png' and '" + cwd + "/my shot.png'");
  EXPECT_EQ(m.attachments.size(), 1u);
  m = resolve_prompt_mentions("@~/pic.png", cwd);
  EXPECT_EQ(m.text, home.home().string() + "/pic.png");
  m = resolve_prompt_mentions("in @folder please, @missing.png", cwd);
  EXPECT_EQ(m.text, "in @folder please, @missing.png");
  EXPECT_EQ(m.warnings, std::vector<std::string>{"folder: this is a directory"});
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
