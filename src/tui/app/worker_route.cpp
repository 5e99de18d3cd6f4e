// The slash commands that the session worker carries out or that show what the
// session holds.
#include "tui/app/worker_route.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/context/prompt_templates.h"
#include "core/lang/lang.h"
#include "mcp/hub.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/commands/service_commands.h"
#include "tui/input/submit.h"
#include "tui/keys/palette.h"
#include "tui/text/pager.h"
#include "tui/transcript/fold_entry.h"
#include "tui/transcript/rows.h"
#include "tui/ultra/auto.h"

namespace vx::tui {
namespace {

using core::WorkerCommand;
using core::WorkerCommandKind;

// Characters, for lining up the names: the bytes that start a UTF-8 sequence.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void info(App& app, std::string_view text) { push_notice(app, text, StyleSlot::text); }

// The command as typed stands in the transcript above what the worker answers.
void echo(App& app, std::string_view word, std::string_view args) {
  std::string line = "/" + std::string(word);
  if (!args.empty()) line += " " + std::string(args);
  write_message_block(app, line);
}

// The automatic fold's share as the third row of the menu shows it.
std::string fold_share_text(const App& app) {
  std::optional<std::uint64_t> share;
  if (app.settings.session.compact_at) share = *app.settings.session.compact_at;
  if (!share) return "80%";
  if (*share == 0) return "off";
  return std::to_string(*share) + "%";
}

void open_compact_menu(App& app) {
  std::vector<PaletteItem> rows;
  rows.push_back({"/compact now", "a summary, and the last messages word for word", {},
                  KeyEvent{kPaletteSendLine, 0}});
  rows.push_back({"/compact",
                  "…and name what the summary must keep: `/compact the parser work`",
                  {},
                  KeyEvent{kPaletteIntoInput, 0}});
  rows.push_back({"/context compact",
                  std::string(core::translate("fold by itself at N% of the window, or off — now ")) +
                      fold_share_text(app),
                  {},
                  KeyEvent{kPaletteIntoInput, 0}});
  rows.push_back({"/new", "start afresh; this conversation stays on the disk", {},
                  KeyEvent{kPaletteSendLine, 0}});
  open_list_view(app, "compact · fold the history", std::move(rows));
}

}  // namespace

WorkerCommand resume_request(App& app, std::string_view args) {
  core::OptionalText payload;
  if (!args.empty()) {
    payload.text = std::string(args);
    await_conversation(app);
  }
  app.line.menu.open_sessions = args.empty();
  return WorkerCommand::of(WorkerCommandKind::ResumeSession, std::move(payload));
}

CommandOutcome resume_command(App& app, std::string_view args) {
  echo(app, "resume", args);
  return OutWorker{resume_request(app, args)};
}

CommandOutcome rename_command(App& app, std::string_view args) {
  (void)app;
  return OutWorker{WorkerCommand::of(WorkerCommandKind::SessionMark,
                                     core::SessionMarkRequest{core::SessionMarkAction::Name,
                                                              std::string(args)})};
}

CommandOutcome compact_command(App& app, std::string_view args, platform::MonoTime now) {
  if (args.empty()) {
    open_compact_menu(app);
    return OutDone{};
  }
  echo(app, "compact", args);
  std::optional<std::string_view> keeping;
  if (args != "now") keeping = args;
  if (!start_compact(app, keeping, now)) return OutDone{};
  core::OptionalText focus;
  if (keeping) focus.text = std::string(*keeping);
  return OutWorker{WorkerCommand::of(WorkerCommandKind::Compact, std::move(focus))};
}

CommandOutcome context_window(App& app) {
  echo(app, "context", {});
  return OutWorker{WorkerCommand::of(WorkerCommandKind::ShowContext, core::ShowContextRequest{})};
}

CommandOutcome skills_command(App& app) {
  (void)app;
  return OutWorker{WorkerCommand::of(WorkerCommandKind::ListSkills, core::ListSkillsRequest{true})};
}

CommandOutcome tools_window(App& app) {
  const std::vector<ToolEntry>& tools = app.session.tools;
  std::string text;
  if (tools.empty()) {
    text = core::translate("there are no tools: the model only answers with text");
  } else {
    text = core::translate("what the model may call:");
    std::vector<std::string> names(tools.size());
    std::size_t widest = 0;
    for (std::size_t i = 0; i < tools.size(); ++i) {
      platform::push_terminal_safe(tools[i].name, names[i]);
      widest = std::max(widest, code_points(names[i]));
    }
    for (std::size_t i = 0; i < tools.size(); ++i) {
      text += "\n  " + names[i];
      std::string_view line = tools[i].description;
      line = platform::trim_unicode_space(line.substr(0, line.find('\n')));
      if (line.empty()) continue;
      text.append(widest - code_points(names[i]) + 2, ' ');
      platform::push_terminal_safe(line, text);
    }
  }
  open_pager(app.text.pager, kPagerTools, "what the model may call", text);
  return OutDone{};
}

void show_skills_sheet(App& app, std::string_view text) {
  open_pager(app.text.pager, kPagerSkills, "skills", text);
}

CommandOutcome mcp_words(App& app, std::string_view args) {
  const std::vector<std::string_view> words = core::split_words(args);
  if (words.empty()) return mcp_window(app);
  if (words[0] != "restart" || words.size() > 2) {
    info(app, core::translate("/mcp — the servers and what each is doing; /mcp restart [NAME] — "
                              "restart one, or every one started"));
    return OutDone{};
  }
  const std::shared_ptr<mcp::McpStatusList>& servers = app.session.status_facts.mcp_status;
  if (!servers || !servers->restart) {
    info(app, core::translate(
                  "there are no MCP servers: ~/.config/vexmoor/mcp.toml describes them"));
    return OutDone{};
  }
  const std::expected<std::string, std::string> answer =
      servers->restart(words.size() == 2 ? words[1] : std::string_view());
  info(app, answer ? *answer : std::string(core::translate(answer.error())));
  return OutDone{};
}

}  // namespace vx::tui
