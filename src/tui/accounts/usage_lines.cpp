// The lines are rebuilt whole: there are as many as accounts, and their ages
// move with the clock.
#include "tui/accounts/usage_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/session/resume_list.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace {

// The smaller share left of the answer's two counts, in percent; none when
// neither count came with its limit.
std::optional<std::uint64_t> share_left(const ai::RateLimitHeaders& limits) {
  std::optional<std::uint64_t> least;
  const std::pair<const std::optional<std::uint64_t>*, const std::optional<std::uint64_t>*>
      pairs[] = {{&limits.requests_remaining, &limits.requests_limit},
                 {&limits.tokens_remaining, &limits.tokens_limit}};
  for (const auto& [remaining, limit] : pairs) {
    if (!*remaining || !*limit || **limit == 0) continue;
    const std::uint64_t share = std::min(**remaining, **limit) * 100 / **limit;
    least = least ? std::min(*least, share) : share;
  }
  return least;
}

}  // namespace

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
    if (const auto left = share_left(*f.limits))
      lines.emplace_back(app.session.account, fmt::format("left {}% · by the last answer", *left));
  app.accounts.window.lists.usage_texts = std::move(lines);
}

}  // namespace vx::tui
