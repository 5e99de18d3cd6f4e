// The target goes to the opener as one argument, never through a shell, and
// the opener (and the browser it may start) gets the scrubbed environment
// every child gets: a provider's key has no business in a browser.
#include "tui/term/opener.h"

#include <pthread.h>

#include <thread>

#include "core/child_env.h"
#include "core/env.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/text/unicode_space.h"

namespace vx::tui {
namespace {

bool term_opener_nonempty(const std::optional<std::string>& v) {
  return v && !v->empty();
}

}  // namespace

std::vector<std::string> opener_candidates(const platform::EnvLookup& env) {
  std::vector<std::string> out;
  if (auto browser = env.lookup("BROWSER")) {
    std::string_view rest = *browser;
    for (;;) {
      std::size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      if (!platform::trim_unicode_space(entry).empty()) out.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (term_opener_nonempty(env.lookup("WSL_DISTRO_NAME")) ||
      term_opener_nonempty(env.lookup("WSL_INTEROP")))
    out.emplace_back("explorer.exe");
  // Linux's opener comes before macOS's name for it, which on Linux is most often nothing,
  // or openvt (never run).
  out.emplace_back("xdg-open");
  out.emplace_back("open");
  return out;
}

std::optional<std::string> run_opener(const std::string& target, const platform::EnvLookup& env) {
  const auto path = env.lookup("PATH");
  for (const std::string& candidate : opener_candidates(env)) {
    auto program = platform::find_opener_program(
        candidate, path ? std::optional<std::string_view>(*path) : std::nullopt);
    if (!program) continue;
    platform::SpawnSpec spec;
    spec.program = *program;
    spec.args = {target};
    spec.env = core::scrubbed_child_env();
    spec.in = spec.out = spec.err = platform::Stdio::Null;
    auto child = platform::spawn(spec);
    if (!child) continue;
    (void)child->wait();
    return candidate;
  }
  return std::nullopt;
}

void open_in_browser(std::string target) {
  try {
    std::thread([target = std::move(target)] {
      pthread_setname_np(pthread_self(), "browser");
      (void)run_opener(target, core::process_env());
    }).detach();
  } catch (const std::system_error&) {
    // No thread: nothing opens, as when no opener exists.
  }
}

}  // namespace vx::tui
