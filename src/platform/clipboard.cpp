// The copy program is chosen by the display server the session names, and
// always fed through a pipe: the text never becomes an argument.
#include "platform/clipboard.h"

#include <unistd.h>

#include <cerrno>

#include "platform/program_path.h"

namespace vx::platform {
namespace {

bool set_nonempty(const EnvLookup& env, std::string_view name) {
  auto v = env.lookup(name);
  return v && !v->empty();
}

std::optional<ClipboardProgram> found(const EnvLookup& env, std::string_view name,
                                      std::vector<std::string> args) {
  const auto path = env.lookup("PATH");
  auto program = find_in_path(name, path ? std::optional<std::string_view>(*path) : std::nullopt);
  if (!program) return std::nullopt;
  return ClipboardProgram{std::move(*program), std::move(args)};
}

}  // namespace

std::optional<ClipboardProgram> find_clipboard_program(const EnvLookup& env) {
  if (set_nonempty(env, "WAYLAND_DISPLAY")) return found(env, "wl-copy", {});
  if (!set_nonempty(env, "DISPLAY")) return std::nullopt;
  if (auto xclip = found(env, "xclip", {"-selection", "clipboard", "-i"})) return xclip;
  return found(env, "xsel", {"-bi"});
}

bool copy_with_program(const ClipboardProgram& program, std::string_view text, Environment env) {
  SpawnSpec spec;
  spec.program = program.path;
  spec.args = program.args;
  env.set("LC_CTYPE", "UTF-8");
  spec.env = std::move(env);
  spec.in = Stdio::Pipe;
  spec.out = spec.err = Stdio::Null;
  auto child = spawn(spec);
  if (!child) return false;
  bool ok = true;
  {
    const int fd = child->stdin_pipe().get();
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    child->stdin_pipe().reset();
  }
  // xclip stays behind to serve the selection; only the one started is
  // waited for, and it forks its server off before it exits.
  const auto status = child->wait();
  return ok && status.has_value();
}

}  // namespace vx::platform
