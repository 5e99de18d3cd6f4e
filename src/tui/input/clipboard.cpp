// The clipboard programs run with the scrubbed child environment (no provider key reaches
// them) and a deadline, so that a program that hangs on a dead display cannot hold the job.
#include "tui/input/clipboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "ai/message.h"
#include "core/attach.h"
#include "core/child_env.h"
#include "core/lang/lang.h"
#include "platform/fd_write.h"
#include "platform/program_path.h"
#include "tools/shell/spill.h"

namespace vx::tui {
namespace {

constexpr std::size_t kImageLimit = 5u << 20;
constexpr std::size_t kAppleScriptLimit = (10u << 20) + 64;
constexpr std::chrono::seconds kCaptureDeadline{5};

constexpr std::string_view kPowerShellScript =
    "Add-Type -AssemblyName System.Windows.Forms,System.Drawing;$i=[System.Windows.Forms."
    "Clipboard]::GetImage();if(-not $i){exit 3};$m=New-Object System.IO.MemoryStream;$i.Save($m,["
    "System.Drawing.Imaging.ImageFormat]::Png);$o=[Console]::OpenStandardOutput();$o.Write($m."
    "ToArray(),0,$m.Length);$o.Flush()";

std::atomic<unsigned> g_saved{0};

bool set_nonempty(const platform::EnvLookup& env, std::string_view name) {
  const std::optional<std::string> v = env.lookup(name);
  return v && !v->empty();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The extension of an image kind the interface attaches; none for anything else.
std::optional<std::string_view> image_extension(std::string_view bytes) {
  const ai::MediaKind kind = core::sniff_attachment(bytes.substr(0, 65536)).kind;
  if (kind == ai::MediaKind::Pdf || kind == ai::MediaKind::Unknown) return std::nullopt;
  const std::string_view type = ai::media_type_text(kind);
  return type.substr(type.find('/') + 1);
}

std::expected<std::string, std::string> save_image(std::string_view bytes,
                                                   std::string_view extension) {
  const auto failed = [](int error) {
    return std::unexpected(std::string(core::translate("the image was not saved: ")) +
                           std::generic_category().message(error));
  };
  const std::optional<std::string> dir = tools::make_spill_dir("clipboard", true);
  if (!dir) return failed(EACCES);
  std::string path = *dir + "/vexmoor-" + std::to_string(::getpid()) + "-clip-" +
                     std::to_string(g_saved.fetch_add(1) + 1) + "." + std::string(extension);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  const auto written = platform::write_fully(fd, bytes);
  if (::close(fd) != 0 || !written) {
    const int error = written ? errno : written.error().sys_errno;
    ::unlink(path.c_str());
    return failed(error);
  }
  return path;
}

}  // namespace

std::vector<ClipboardReader> clipboard_image_readers(const platform::EnvLookup& env) {
  std::vector<ClipboardReader> readers;
  if (set_nonempty(env, "WAYLAND_DISPLAY"))
    readers.push_back({"wl-paste", {"--no-newline", "--type", "image/png"}, kImageLimit, false});
  if (set_nonempty(env, "DISPLAY"))
    readers.push_back(
        {"xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}, kImageLimit, false});
  if (set_nonempty(env, "WSL_DISTRO_NAME") || set_nonempty(env, "WSL_INTEROP"))
    readers.push_back(
        {"powershell.exe",
         {"-NoProfile", "-NonInteractive", "-STA", "-Command", std::string(kPowerShellScript)},
         kImageLimit,
         false});
  readers.push_back({"osascript",
                     {"-e",
                      "the clipboard as \xC2\xAB"
                      "class PNGf\xC2\xBB"},
                     kAppleScriptLimit,
                     true});
  readers.push_back({"pngpaste", {"-"}, kImageLimit, false});
  return readers;
}

std::optional<std::string> run_capture_limited(const std::string& program,
                                               const std::vector<std::string>& args,
                                               std::size_t limit, platform::Environment env) {
  platform::SpawnSpec spec;
  spec.program = program;
  spec.args = args;
  spec.env = std::move(env);
  spec.in = platform::Stdio::Null;
  spec.out = platform::Stdio::Pipe;
  spec.err = platform::Stdio::Null;
  platform::RunOptions options;
  options.timeout = kCaptureDeadline;
  options.output_limit = limit + 1;
  auto run = platform::run_process(spec, options);
  if (!run) return std::nullopt;
  return std::move(run->out);
}

std::string apple_script_png(std::string_view answer) {
  constexpr std::string_view kMark = "data PNGf";
  const std::size_t at = answer.find(kMark);
  if (at == std::string_view::npos) return {};
  std::string_view hex = answer.substr(at + kMark.size());
  std::size_t digits = 0;
  while (digits < hex.size() && hex_value(hex[digits]) >= 0) ++digits;
  if (digits == 0 || digits % 2 != 0) return {};
  std::string bytes;
  bytes.reserve(digits / 2);
  for (std::size_t i = 0; i < digits; i += 2)
    bytes += static_cast<char>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1]));
  return bytes;
}

std::expected<std::string, std::string> read_clipboard_image(const platform::EnvLookup& env) {
  const std::optional<std::string> path_value = env.lookup("PATH");
  bool tool_ran = false;
  for (const ClipboardReader& reader : clipboard_image_readers(env)) {
    const std::optional<std::string> program = platform::find_in_path(
        reader.program, path_value ? std::optional<std::string_view>(*path_value) : std::nullopt);
    if (!program) continue;
    std::optional<std::string> out =
        run_capture_limited(*program, reader.args, reader.limit, core::scrubbed_child_env());
    if (!out) continue;
    tool_ran = true;
    if (reader.apple_script) *out = apple_script_png(*out);
    if (const auto extension = image_extension(*out)) return save_image(*out, *extension);
  }
  if (tool_ran)
    return std::unexpected(std::string(core::translate("there is no image on the clipboard")));
  return std::unexpected(std::string(core::translate(
      "no clipboard tool: wl-paste (wl-clipboard), xclip, powershell.exe under WSL, or osascript "
      "on a Mac")));
}

}  // namespace vx::tui
