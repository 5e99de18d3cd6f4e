// The status line's session facts read from where they live.
#include "tui/app/status_facts.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/git/git_dir.h"
#include "platform/text.h"
#include "tools/jobs.h"
#include "tui/app/state.h"

namespace vx::tui {

std::optional<Git> read_checkout_head(const std::string& dir) {
  auto git_dir = core::git::resolve_git_dir(dir);
  if (!git_dir || !*git_dir) return std::nullopt;
  std::ifstream in(**git_dir + "/HEAD", std::ios::binary);
  if (!in) return std::nullopt;
  std::string head;
  std::getline(in, head);
  if (!head.empty() && head.back() == '\r') head.pop_back();
  Git git;
  constexpr std::string_view kRef = "ref: refs/heads/";
  std::string name;
  if (head.starts_with(kRef)) {
    name = head.substr(kRef.size());
  } else if (head.starts_with("ref: ")) {
    name = head.substr(5);
  } else {
    git.head = platform::terminal_safe_text(head).str();
    return git;
  }
  git.branch = platform::terminal_safe_text(name).str();
  return git;
}

void note_rate_limits(App& app, const ai::RateLimitHeaders& limits) {
  app.status_facts.limits = limits;
  app.status_facts.limits_account = app.account;
}

std::size_t background_job_count(const App& app) {
  if (!app.jobs) return 0;
  std::lock_guard lock(app.jobs->mu);
  return app.jobs->jobs.size();
}

}  // namespace vx::tui
