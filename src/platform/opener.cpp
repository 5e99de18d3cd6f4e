// The browser opener of the sign-ins. macOS's `open` is not tried: on Linux that name is
// openvt, which would start a program on another console.
#include "platform/opener.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/process.h"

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

std::string find_on_path(std::string_view name, std::string_view path) {
  while (!path.empty()) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

bool open_in_browser(std::string_view address, const EnvLookup& env) {
  if (!secure_or_local(address)) return false;
  const bool wsl = env.lookup("WSL_DISTRO_NAME").has_value();
  const bool display = env.lookup("DISPLAY").value_or("") != "" ||
                       env.lookup("WAYLAND_DISPLAY").value_or("") != "";
  if (!wsl && !display) return false;
  Environment child;
  for (std::string_view name :
       {"PATH", "HOME", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XAUTHORITY",
        "DBUS_SESSION_BUS_ADDRESS", "LANG", "LC_ALL", "WSL_DISTRO_NAME", "WSL_INTEROP", "BROWSER"})
    if (auto value = env.lookup(name)) child.set(name, *value);
  const std::string path = env.lookup("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  for (std::string_view opener : {"wslview", "xdg-open"}) {
    std::string program = find_on_path(opener, path);
    if (program.empty()) continue;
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
