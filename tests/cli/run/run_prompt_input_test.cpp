// Prompt input of a one-shot run: attachments from files, @path mentions and a pipe, and the
// refusals, standard input included, without reading past its limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "cli/run/prompt_input.h"
#include "core/lang/lang.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

struct TerminalEnv final : platform::EnvLookup {
  std::optional<std::string> lookup(std::string_view) const override { return std::nullopt; }
  platform::EnvPairs snapshot() const override { return platform::make_env_pairs({}); }
  bool stdin_is_terminal() const override { return true; }
};

std::string png(uint32_t w, uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  s += std::string("\0\0\0\x0dIHDR", 8);
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  s += std::string("\x08\x06\0\0\0", 5);
  s += std::string(4, '\0');
  return s;
}

CliOptions with(std::string prompt, std::vector<std::string> attachments = {}) {
  CliOptions o;
  o.command = CliCommand::Print;
  o.prompt = std::move(prompt);
  o.attachments = std::move(attachments);
  return o;
}

struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void write_and_close(std::string_view bytes) {
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    fds[1] = -1;
  }
};

TEST(PromptInput, StdinImageAndItsRefusals) {
  platform::PairListEnv env(std::vector<platform::EnvPair>{});
  {
    Pipe p;
    p.write_and_close(png(3, 2));
    auto in = collect_prompt_input(with("what is on it?", {"-"}), env, "/", p.fds[0]);
    ASSERT_TRUE(in.has_value()) << in.error();
    ASSERT_EQ(in->attachments.size(), 1u);
    EXPECT_EQ(in->attachments[0].name, "stdin.png");
    EXPECT_EQ(in->attachments[0].width, 3u);
  }
  {
    Pipe p;
    p.write_and_close("");
    auto in = collect_prompt_input(with("x", {"-"}), env, "/", p.fds[0]);
    ASSERT_FALSE(in.has_value());
    EXPECT_EQ(in.error(),
              "stdin: empty — an image is fed in through a pipe: `wl-paste -t image/png | vexmoor "
              "-p -a - \"what is on it?\"`");
    Pipe q;
    q.write_and_close("");
    core::set_interface_language(core::Language::Russian);
    auto ru = collect_prompt_input(with("x", {"-"}), env, "/", q.fds[0]);
    core::set_interface_language(core::Language::English);
    EXPECT_EQ(ru.error(),
              "stdin: пусто — изображение передают через канал: `wl-paste -t image/png | vexmoor "
              "-p -a - \"что на нём?\"`");
  }
  {
    Pipe p;
    p.write_and_close("plain words");
    auto in = collect_prompt_input(with("x", {"-"}), env, "/", p.fds[0]);
    EXPECT_EQ(in.error(),
              "stdin: not an image and not a PDF — what can be attached is a PNG, JPEG, GIF or "
              "WebP image, or a PDF");
  }
  TerminalEnv terminal;
  auto t = collect_prompt_input(with("x", {"-"}), terminal, "/", 0);
  EXPECT_TRUE(t.error().starts_with("`-a -` reads an image from a pipe, and stdin is a terminal"));
}

TEST(PromptInput, EndlessPipeIsRefusedAtTheLimit) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  int writer_fd = p.fds[1];
  p.fds[1] = -1;
  std::thread writer([writer_fd] {
    std::string chunk = png(1, 1) + std::string(65536, 'x');
    while (::write(writer_fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(writer_fd);
  });
  auto in = collect_prompt_input(
      with("x", {"-"}), platform::PairListEnv(std::vector<platform::EnvPair>{}), "/", p.fds[0]);
  ::close(p.fds[0]);
  p.fds[0] = -1;
  writer.join();
  ASSERT_FALSE(in.has_value());
  EXPECT_EQ(in.error(), "stdin: the attachment is over the 10 MB limit");
}

TEST(PromptInput, PromptAndFiles) {
  platform::PairListEnv env(std::vector<platform::EnvPair>{});
  auto empty = collect_prompt_input(with("  \n"), env, "/", 0);
  EXPECT_EQ(empty.error(), "empty prompt: pass the text as an argument or on stdin");
  CliOptions goal = with(" ");
  goal.goal = "ship it";
  EXPECT_TRUE(collect_prompt_input(goal, env, "/", 0).has_value());

  test::TempDir dir;
  test::write_file(dir.path() / "shot.png", png(4, 4));
  auto in = collect_prompt_input(with("read @shot.png", {"shot.png"}), env, dir.path().string(), 0);
  ASSERT_TRUE(in.has_value()) << in.error();
  EXPECT_EQ(in->attachments.size(), 1u);
  // A prompt read from standard input is never scanned for mentions.
  CliOptions piped = with("read @shot.png");
  piped.prompt_from_stdin = true;
  auto p = collect_prompt_input(piped, env, dir.path().string(), 0);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->attachments.empty());
  EXPECT_EQ(p->prompt, "read @shot.png");
}

}  // namespace
}  // namespace vx::cli
