// The lines are rebuilt whole: there are as many as accounts, and their ages
// move with the clock.
#include "tui/accounts/usage_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/session/resume_list.h"
#include "tui/app/state.h"
#include "tui/main/status_facts.h"

namespace vx::tui {
std::string format_age(std::uint64_t seconds) { return core::session::age_ago_text(seconds); }

void format_usage_left(App& app, std::uint64_t now) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const core::PlanUsageText& t : app.services.state.usage.texts) {
    const std::uint64_t age = now > t.stamp ? now - t.stamp : 0;
    lines.emplace_back(t.account, age >= 60 ? t.line + " · " + format_age(age) : t.line);
  }
  const StatusFacts& f = app.session.status_facts;
  const bool has_line = std::any_of(lines.begin(), lines.end(),
                                    [&](const auto& l) { return l.first == app.session.account; });
  if (f.limits && !app.session.account.empty() && f.limits_account == app.session.account && !has_line)
    if (const auto left = limit_left_per_mille(*f.limits))
      lines.emplace_back(app.session.account,
                         fmt::format("left {}% · by the last answer", *left / 10));
  app.accounts.window.lists.usage_texts = std::move(lines);
}

}  // namespace vx::tui
