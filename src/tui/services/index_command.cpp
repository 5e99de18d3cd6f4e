// `/index`: reads the code index service's status copy and hands builds,
// drops and mode changes to the service's own threads.
#include "tui/services/index_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/lang/lang.h"
#include "core/settings/record.h"
#include "tools/context.h"
#include "tools/index/advice.h"
#include "tools/index/service.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"
#include "tui/prompts/exclusion_offer.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

namespace ix = tools::index;

std::string_view mode_word(ix::IndexMode mode) {
  switch (mode) {
    case ix::IndexMode::On: return "on";
    case ix::IndexMode::Off: return "off";
    default: return "auto";
  }
}

std::string age_text(uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m", seconds / 60);
  if (seconds < 86400) return fmt::format("{}h", seconds / 3600);
  return fmt::format("{}d", seconds / 86400);
}

uint64_t index_command_wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void index_command_info(App& app, std::string_view text) {
  push_notice(app, core::translate(text), StyleSlot::text);
}

}  // namespace

std::string index_status_text(const ix::IndexStatusView& v, uint64_t now_ms) {
  std::string text = fmt::format("code index ({}): ", mode_word(v.mode));
  bool built = v.status == ix::IndexStatus::Ready;
  if (v.mode == ix::IndexMode::Off) {
    text += "off";
  } else if (built) {
    uint64_t age = now_ms > v.built_at_ms ? (now_ms - v.built_at_ms) / 1000 : 0;
    text += fmt::format("{}, {} symbols, {}, {}, built {} ago", ix::file_count_text(v.files),
                        v.symbols, ix::readable_size(v.file_bytes),
                        v.to_be_checked ? "to be checked" : "fresh", age_text(age));
    if (v.stale > 0) text += fmt::format(", {} changed since", v.stale);
  } else if (v.status == ix::IndexStatus::Building) {
    uint64_t share = v.progress_total == 0
                         ? 0
                         : std::min<uint64_t>(99, uint64_t{v.progress_done} * 100 / v.progress_total);
    text += fmt::format("building, {}%", share);
  } else if (v.status == ix::IndexStatus::None) {
    text += "none; /index build builds one";
  } else {
    text += "not built";
  }
  text += " · " + v.index_dir.string();
  // A drop still waiting for another session's lock leaves its reason too.
  if (!v.failure.empty() && v.status != ix::IndexStatus::Building)
    text += "\nLast build was not completed: " + v.failure;
  return text;
}

void attach_code_index(App& app, const std::shared_ptr<tools::ToolContext>& tools,
                       std::function<void()> wake) {
  if (!tools) return;
  app.services.code_index = std::dynamic_pointer_cast<ix::IndexService>(tools->code_index);
  if (app.services.code_index) {
    app.services.code_index_seen = static_cast<uint8_t>(app.services.code_index->status_view().status);
    app.services.code_index->set_listener(std::move(wake));
  }
}

void note_code_index(App& app, platform::MonoTime now) {
  if (!app.services.code_index) return;
  on_code_index_offer(app, now);
  ix::IndexStatusView v = app.services.code_index->status_view();
  auto was = static_cast<ix::IndexStatus>(std::exchange(app.services.code_index_seen, static_cast<uint8_t>(v.status)));
  if (was == ix::IndexStatus::Building && v.status == ix::IndexStatus::Ready)
    show_flash(app, fmt::format("code index ready: {} files", v.files), now);
}

KeyOutcome run_index_command(App& app, std::string_view args, platform::MonoTime now) {
  if (args == "auto" || args == "on" || args == "true" || args == "off" || args == "false") {
    const core::IndexMode mode = args == "auto"                   ? core::IndexMode::Auto
                                 : args == "on" || args == "true" ? core::IndexMode::On
                                                                  : core::IndexMode::Off;
    // In force for this session at once; the file keeps it for the next ones.
    if (app.services.code_index) app.services.code_index->set_index_mode(static_cast<ix::IndexMode>(mode));
    write_index_setting(app, mode, now);
    return OutDone{};
  }
  if (!app.services.code_index) {
    index_command_info(app, "there is no code index here: no data directory");
    return OutDone{};
  }
  ix::IndexService& index = *app.services.code_index;
  if (args.empty()) {
    index_command_info(app, index_status_text(index.status_view(), index_command_wall_ms()));
  } else if (args == "build") {
    if (index.status_view().mode == ix::IndexMode::Off) {
      index_command_info(app, "the code index is off: /index on first");
    } else {
      index.request_index_rebuild();
      index_command_info(app, "code index: building; the sidebar shows how far");
    }
  } else if (args == "rm" || args == "drop") {
    index.request_index_drop();
    index_command_info(app, "code index: dropped; grep and find walk the tree");
  } else {
    index_command_info(app,
                       "`/index` — where the code index stands · `/index build|rm|on|off|auto`");
  }
  return OutDone{};
}

}  // namespace vx::tui
