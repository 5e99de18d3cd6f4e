// The browser opener of the sign-ins, and the one test every opener program passes.
#include "platform/opener.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "platform/program_path.h"

namespace vx::platform {

namespace {

bool secure_or_local(std::string_view address) {
  if (address.starts_with("https://")) return address.size() > 8;
  for (std::string_view local : {"http://localhost", "http://127.0.0.1", "http://[::1]"})
    if (address.starts_with(local)) {
      std::string_view rest = address.substr(local.size());
      if (rest.empty() || rest[0] == ':' || rest[0] == '/') return true;
    }
  return false;
}

}  // namespace

std::optional<std::string> find_opener_program(std::string_view name,
                                               std::optional<std::string_view> path_value) {
  std::optional<std::string> found = find_in_path(name, path_value);
  if (!found) return std::nullopt;
  // The alternatives system links `open` to openvt through two links: the file's own name
  // tells it apart, whatever it is called on PATH.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(*found, ec);
  if (!ec && real.filename() == "openvt") return std::nullopt;
  return found;
}

bool open_sign_in_page(std::string_view address, const EnvLookup& env) {
  if (!secure_or_local(address)) return false;
  const bool wsl = env.lookup("WSL_DISTRO_NAME").has_value();
  const bool display =
      env.lookup("DISPLAY").value_or("") != "" || env.lookup("WAYLAND_DISPLAY").value_or("") != "";
  if (!wsl && !display) return false;
  Environment child;
  for (std::string_view name :
       {"PATH", "HOME", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XAUTHORITY",
        "DBUS_SESSION_BUS_ADDRESS", "LANG", "LC_ALL", "WSL_DISTRO_NAME", "WSL_INTEROP", "BROWSER"})
    if (auto value = env.lookup(name)) child.set(name, *value);
  const std::string path = env.lookup("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  for (std::string_view opener : {"wslview", "xdg-open", "open"}) {
    auto found = find_opener_program(opener, path);
    if (!found) continue;
    const std::string program = *found;
    SpawnSpec spec;
    spec.program = program;
    spec.args = {std::string(address)};
    spec.env = child;
    spec.in = Stdio::Null;
    spec.out = Stdio::Null;
    spec.err = Stdio::Null;
    RunOptions options;
    options.timeout = std::chrono::seconds(10);
    auto ran = run_process(spec, options);
    if (ran && !ran->timed_out && ran->exited() && ran->code() == 0) return true;
  }
  return false;
}

}  // namespace vx::platform
