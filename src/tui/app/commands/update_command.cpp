// /update and the update check's notices.
#include "tui/app/commands/update_command.h"

#include <fmt/format.h>

#include "ai/url.h"
#include "core/env.h"
#include "core/lang.h"
#include "core/update/site.h"
#include "tui/app/rows.h"

namespace vx::tui {
namespace {

std::string site_host() {
  const std::string address = core::update_site_address(core::process_env());
  auto url = ai::parse_url(address);
  return url ? url->host : address;
}

}  // namespace

CommandOutcome update_command(App& app) {
  app.services.update_force = true;
  push_notice(app, fmt::format(fmt::runtime(core::translate("asking {} for a newer build")),
                               site_host()));
  return OutDone{};
}

void show_update_answer(App& app, bool requested, bool failed, std::string_view text) {
  if (failed) {
    if (requested)
      push_notice(app,
                  fmt::format(fmt::runtime(core::translate("the update check failed: {}")), text),
                  StyleSlot::error);
    return;
  }
  const size_t tab = text.find('\t');
  const std::string_view version = tab == std::string_view::npos ? "" : text.substr(0, tab);
  const std::string_view note = tab == std::string_view::npos ? "" : text.substr(tab + 1);
  if (version.empty() || (!requested && note.empty())) {
    if (requested)
      push_notice(app, fmt::format(fmt::runtime(core::translate(
                                       "vexmoor{}, is up to date: nothing newer on {}")),
                                   app.build_label.empty() ? "" : " " + app.build_label,
                                   site_host()));
    return;
  }
  if (note.empty()) {
    push_notice(app, fmt::format(fmt::runtime(core::translate("↑ vexmoor {} is installed — {}")),
                                 version, core::translate("/restart runs it")));
    return;
  }
  push_notice(app, fmt::format(fmt::runtime(core::translate("↑ vexmoor {} is out on {} — {}")),
                               version, site_host(), note));
}

}  // namespace vx::tui
