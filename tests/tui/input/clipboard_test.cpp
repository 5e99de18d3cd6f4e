// The clipboard image of Alt+V against stand-in clipboard programs: the order they are asked
// in, an answer that is no image, an osascript data literal, and the private file an image is
// saved to.
#include "tui/input/clipboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

// A stand-in program that prints `printf` arguments on its standard output.
void stand_in(const fs::path& dir, const std::string& name, const std::string& printf_text) {
  const fs::path file = dir / name;
  std::ofstream(file) << "#!/bin/sh\nprintf '" << printf_text << "'\n";
  fs::permissions(file, fs::perms::owner_all);
}

platform::PairListEnv env_of(const fs::path& bin, std::vector<platform::EnvPair> more = {}) {
  more.push_back({"PATH", bin.string()});
  return platform::PairListEnv(std::move(more));
}

TEST(ClipboardImage, ReadersFollowTheDisplayAndAppleScriptIsDecoded) {
  const auto names = [](const platform::EnvLookup& env) {
    std::vector<std::string> out;
    for (const ClipboardReader& r : clipboard_image_readers(env)) out.push_back(r.program);
    return out;
  };
  EXPECT_EQ(names(platform::PairListEnv(std::vector<platform::EnvPair>{})), (std::vector<std::string>{"osascript", "pngpaste"}));
  EXPECT_EQ(names(platform::PairListEnv(std::vector<platform::EnvPair>{
                {"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}, {"WSL_INTEROP", "x"}, {"WSL_DISTRO_NAME", ""}})),
            (std::vector<std::string>{"wl-paste", "xclip", "powershell.exe", "osascript",
                                      "pngpaste"}));
  EXPECT_EQ(names(platform::PairListEnv(
                std::vector<platform::EnvPair>{{"DISPLAY", ""}, {"WSL_DISTRO_NAME", "d"}})),
            (std::vector<std::string>{"powershell.exe", "osascript", "pngpaste"}));
  EXPECT_EQ(apple_script_png("\xC2\xAB" "data PNGf89504e470D0A1A0A\xC2\xBB\n"),
            std::string("\x89PNG\r\n\x1a\n"));
  for (const char* bad : {"\xC2\xAB" "data PNGf89504\xC2\xBB", "data PNGf", "no data", ""})
    EXPECT_EQ(apple_script_png(bad), "") << bad;
}

TEST(ClipboardImage, NoToolNoImageAndSavedImages) {
  test::TempHome home;
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  EXPECT_EQ(read_clipboard_image(env_of(bin, {{"DISPLAY", ":0"}})).error(),
            "no clipboard tool: wl-paste (wl-clipboard), xclip, powershell.exe under WSL, or "
            "osascript on a Mac");
  // A clipboard of text: the tool ran, nothing is an image.
  stand_in(bin, "xclip", "just text");
  EXPECT_EQ(read_clipboard_image(env_of(bin, {{"DISPLAY", ":0"}})).error(),
            "there is no image on the clipboard");
  // Without a display xclip is not asked; osascript's literal is decoded, then a JPEG from
  // xclip; the second image of the process has the next number.
  stand_in(bin, "osascript", "\\302\\253data PNGf89504E470D0A1A0A0000000D49484452\\302\\273");
  auto png = read_clipboard_image(env_of(bin));
  ASSERT_TRUE(png) << png.error();
  stand_in(bin, "xclip", "\\377\\330\\377\\340jpeg");
  auto jpeg = read_clipboard_image(env_of(bin, {{"DISPLAY", ":0"}}));
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_TRUE(png->ends_with(".png")) << *png;
  EXPECT_TRUE(jpeg->ends_with(".jpeg")) << *jpeg;
  const std::string png_name = fs::path(*png).filename().string();
  const std::string jpeg_name = fs::path(*jpeg).filename().string();
  const auto number = [](const std::string& name) {
    const std::size_t at = name.find("-clip-") + 6;
    return std::stoul(name.substr(at, name.find('.') - at));
  };
  EXPECT_TRUE(png_name.starts_with("vexmoor-" + std::to_string(::getpid()) + "-clip-")) << png_name;
  EXPECT_EQ(number(jpeg_name), number(png_name) + 1);
  std::ifstream in(*png, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(bytes.starts_with("\x89PNG\r\n\x1a\n"));
  for (const std::string& saved : {*png, *jpeg}) {
    struct stat file {}, dir {};
    ASSERT_EQ(::lstat(saved.c_str(), &file), 0);
    ASSERT_EQ(::lstat(fs::path(saved).parent_path().c_str(), &dir), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    fs::remove_all(fs::path(saved).parent_path());
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
