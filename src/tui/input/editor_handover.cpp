// The file lives in a directory nobody else can enter (the private
// directories of spill files), so that another user of a shared temporary
// directory can neither guess the name ahead of us nor swap the file for a
// link while the editor has it; the read back refuses a link all the same.
#include "tui/input/editor_handover.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/context/prompt_templates.h"
#include "core/lang/lang.h"
#include "platform/fd_write.h"
#include "platform/foreground_run.h"
#include "platform/program_path.h"
#include "platform/sigint.h"
#include "platform/text/utf8.h"
#include "tools/shell/spill.h"
#include "tui/app/calls.h"
#include "tui/input/menu.h"
#include "tui/term/reader.h"
#include "tui/term/terminal.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

namespace fs = std::filesystem;

std::string system_words(int error) {
  return std::generic_category().message(error);
}

void editor_handover_notice(App& app, std::string_view english, std::string_view value) {
  push_notice(app, fmt::format(fmt::runtime(core::translate(english)), value), StyleSlot::error);
}

// The editor's words with the file's path last, run on the terminal in this
// process's group; the outcome text when it did not end well, none when it did.
std::optional<std::string> run_editor(const platform::Environment& env, const fs::path& file) {
  std::vector<std::string> words = editor_command_words(env);
  const std::string program = words.front();
  std::vector<std::string> args(words.begin() + 1, words.end());
  args.push_back(file.string());
  const std::optional<std::string> path_value = env.get("PATH");
  const std::optional<std::string> found = platform::find_in_path(
      program, path_value ? std::optional<std::string_view>(*path_value) : std::nullopt);
  if (!found)
    return fmt::format(fmt::runtime(core::translate("`{}` did not start: {}")), program,
                       core::translate("no such program on PATH"));
  // Ctrl+C belongs to the editor while it runs: the session's own handling
  // of it (stop the turn, then quit) waits until the terminal is back.
  platform::SigintFlagScope ctrl_c;
  auto status = platform::run_in_foreground(*found, args, env);
  if (!status)
    return fmt::format(fmt::runtime(core::translate("`{}` did not start: {}")), program,
                       status.error().message);
  if (platform::exited_normally(*status) && platform::exit_code(*status) == 0) return std::nullopt;
  return fmt::format(fmt::runtime(core::translate("`{}` ended with {}")), program,
                     platform::wait_status_text(*status));
}

}  // namespace

std::vector<std::string> editor_command_words(const platform::Environment& env) {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const std::optional<std::string> value = env.get(name);
    if (!value) continue;
    const std::string text = platform::utf8_lossy(*value);
    std::vector<std::string> words;
    for (std::string_view w : core::split_words(text)) words.emplace_back(w);
    if (!words.empty()) return words;
  }
  return {"vi"};
}

std::expected<EditorFile, std::string> make_editor_file(std::string_view text) {
  const std::optional<std::string> dir = tools::make_spill_dir("editor", true);
  if (!dir) return std::unexpected(std::string("no private directory could be made"));
  EditorFile made{*dir, fs::path(*dir) / fmt::format("vexmoor-{}-input.md", ::getpid())};
  const int fd =
      ::open(made.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    remove_editor_file(made);
    return std::unexpected(system_words(error));
  }
  const auto written = platform::write_fully(fd, text);
  if (::close(fd) != 0 || !written) {
    const int error = written ? errno : written.error().sys_errno;
    remove_editor_file(made);
    return std::unexpected(system_words(error));
  }
  return made;
}

std::expected<std::string, std::string> read_editor_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_words(errno));
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(system_words(error));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

void remove_editor_file(const EditorFile& file) {
  std::error_code ec;
  fs::remove_all(file.dir, ec);
}

std::string without_last_line_end(std::string text) {
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with('\n') || text.ends_with('\r')) {
    text.pop_back();
  }
  return text;
}

std::expected<void, std::string> lend_terminal(App& app, TerminalGuard& guard,
                                               ReaderControl& reader,
                                               const std::function<void()>& run) {
  // The reader is parked first, so that no key meant for the program reaches
  // the session.
  pause_reader(reader);
  std::optional<std::string> handover_error;
  if (auto flushed = flush_transcript_to_scrollback(app, guard, false); !flushed)
    handover_error = flushed.error();
  if (!handover_error)
    if (auto left = terminal_suspend(guard); !left) handover_error = left.error().message;
  if (!handover_error) run();
  auto back = terminal_resume(guard);
  resume_reader(reader);
  if (!back) return std::unexpected(back.error().message);
  if (handover_error) return std::unexpected(*handover_error);
  return {};
}

std::expected<void, std::string> edit_in_editor(App& app, TerminalGuard& guard,
                                                ReaderControl& reader, const std::string& text) {
  const platform::Environment env = platform::Environment::of_process();
  auto made = make_editor_file(text);
  if (!made) {
    editor_handover_notice(app, "the editor: no file for the input: {}", made.error());
    return {};
  }
  std::optional<std::string> outcome;
  auto lent = lend_terminal(app, guard, reader, [&] { outcome = run_editor(env, made->file); });
  auto read = read_editor_file(made->file);
  remove_editor_file(*made);
  if (!lent) return lent;
  if (outcome) {
    editor_handover_notice(app, "the editor: {}; the input is as it was", *outcome);
  } else if (!read) {
    editor_handover_notice(app, "the editor's file: {}", read.error());
  } else {
    // The editor had the pastes written out: the markers go with them.
    app.line.pastes.clear();
    replace_input_text(app, without_last_line_end(platform::utf8_lossy(*read)));
    command_menu(app);
  }
  return {};
}

}  // namespace vx::tui
