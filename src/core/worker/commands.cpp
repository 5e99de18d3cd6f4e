// The shell escape, git action checks, skills and the
// small setters of the worker.
#include "core/worker/commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <span>
#include <utility>

#include "ai/traits.h"
#include "core/accounts/model_switch.h"
#include "core/accounts/session_account.h"
#include "core/catalog/catalog.h"
#include "core/context/system_context.h"
#include "core/peer/note_text.h"
#include "core/permit/checker/checker.h"
#include "core/permit/checker/checker_backend.h"
#include "core/permit/decide.h"
#include "core/permit/rules.h"
#include "core/permit/settle.h"
#include "core/permit/state.h"
#include "core/session/recorder.h"
#include "core/settings/check.h"
#include "core/turn/harness_texts.h"
#include "json/jsonw.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"

namespace vx::core {
namespace {

void add_part(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty() && out.back() != '\n') out += '\n';
  out.append(part);
}

// Shown to the checker model so that it sees why the shell lines are asked.
constexpr std::string_view kShipReason =
    "/ship: commit the session's changes, push, open the pull request, wait for its checks, "
    "merge it and run the deploy command of settings.toml.";

std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = platform::trim_spaces(line);
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

// One line put to the permission engine as a `bash` call; the refusal's
// text, or none when it may run.
std::optional<std::string> decide_line(WorkerState& w, const std::string& line) {
  AgentSession& s = *w.session;
  std::shared_ptr<permit::PermitState> state = s.services.permit;
  ai::Message reason;
  reason.role = ai::Role::User;
  reason.items.push_back(ai::ContentItem::make_text(std::string(kShipReason)));
  s.conversation.history.push_back(std::move(reason));
  (void)permit::load_permission_files(*state);
  // Each action of the git window is a question of its own: an earlier answer (to this
  // action, or to the model's call of the same command) does not answer it, and its answer
  // is not kept for the model's calls either.
  std::vector<permit::RememberedVerdict> remembered = std::exchange(state->remembered, {});
  std::vector<permit::DeclinedCall> declined = std::exchange(state->declined, {});
  json::JsonWriter args;
  args.buf += "{\"command\":";
  json::jsonw_string_lossy(args, line);
  args.buf += '}';
  const permit::ToolCallView call{"ship", "bash", args.buf};
  std::vector<permit::PermitVerdict> verdicts{permit::decide_tool_call(*state, call)};
  std::optional<permit::CheckerSpend> spend;
  if (std::holds_alternative<permit::VerdictCheck>(verdicts.front())) {
    if (ai::ModelBackend* backend = w.model ? w.model->backend() : nullptr) {
      permit::BackendCheckerLink own(*backend);
      permit::CheckerLink& link = s.services.checker_link ? *s.services.checker_link : own;
      permit::CheckerContext ctx{s.choice.model, s.choice.account, s.conversation.history};
      spend = permit::checker_criteria(*state, std::span(&call, 1), verdicts, ctx, link);
    }
  }
  permit::SettleResult settled = permit::settle_tool_call(*state, std::span(&call, 1), verdicts,
                                                          spend, [&s] { return s.cancelled(); });
  s.conversation.history.pop_back();
  state->remembered = std::move(remembered);
  state->declined = std::move(declined);
  for (std::string& n : state->notices) s.conversation.notices.push_back(std::move(n));
  state->notices.clear();
  if (settled.decisions.empty()) return std::string("the call was not decided");
  const permit::PermitDecision& d = settled.decisions.front();
  if (d.allowed) return std::nullopt;
  if (!d.reason.empty()) return d.reason;
  return first_line(d.message);
}

}  // namespace

std::string shell_escape_output(const ShellEscapeRun& run, std::string_view project_dir) {
  std::string out;
  if (run.ran_in)
    out = fmt::format("the working directory {} is gone; the command ran in {}\n", project_dir,
                      *run.ran_in);
  add_part(out, run.out);
  add_part(out, run.err);
  if (run.job) {
    const auto [id, group] = *run.job;
    add_part(out, run.backgrounded
                      ? fmt::format("it goes on in the background as job {} (process group {}) "
                                    "\xC2\xB7 /jobs",
                                    id, group)
                      : fmt::format("a process it left running is job {} (process group {}); "
                                    "job_output {} reads what it prints, job_stop {} stops it",
                                    id, group, id, id));
  }
  return out;
}

std::string shell_escape_status(const ShellEscapeRun& run,
                                std::optional<std::chrono::nanoseconds> timeout) {
  if (run.backgrounded) return {};
  if (run.cancelled) return "taken off by Ctrl+C";
  if (run.timed_out)
    return fmt::format(
        "timeout {} s (bash_timeout in settings.toml): the command was killed",
        timeout ? std::chrono::duration_cast<std::chrono::seconds>(*timeout).count() : 0);
  if (!run.exit_code) return "killed by a signal";
  if (*run.exit_code != 0) return fmt::format("exit code {}", *run.exit_code);
  return {};
}

std::string shell_escape_note(std::string_view command, std::string_view output,
                              std::string_view status) {
  // Written as a resumed transcript reads it back (read_shell_escape_note).
  std::string note(kShellNotePrefix);
  note += platform::trim_spaces(command);
  note += '\n';
  // The output is whatever the command printed (a file's text, say): it must
  // not close this note or open one that passes for the harness's.
  break_tags(output, "note", note);
  if (!output.empty() && output.back() != '\n') note += '\n';
  if (status.empty())
    note += "(it succeeded)\n";
  else
    note += fmt::format("({})\n", status);
  note += "</note>";
  return note;
}

std::optional<ShellEscapeNote> read_shell_escape_note(std::string_view text) {
  constexpr std::string_view kEnd = "\n</note>";
  if (!text.starts_with(kShellNotePrefix) || !text.ends_with(kEnd)) return std::nullopt;
  std::string_view body = text.substr(kShellNotePrefix.size());
  body.remove_suffix(kEnd.size());
  const std::size_t last = body.rfind('\n');
  const std::size_t command_end = body.find('\n');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view status = body.substr(last + 1);
  if (!status.starts_with('(') || !status.ends_with(')')) return std::nullopt;
  status = status.substr(1, status.size() - 2);
  if (status == "it succeeded") status = {};
  ShellEscapeNote note;
  note.command = body.substr(0, command_end);
  note.output = command_end < last ? body.substr(command_end + 1, last - command_end) : "";
  note.status = status;
  return note;
}

bool run_shell_escape(WorkerState& w, std::string command) {
  AgentSession& s = *w.session;
  const std::string cwd = s.tooling.working_dir.empty() ? "." : s.tooling.working_dir;
  const std::optional<std::chrono::nanoseconds> timeout = s.tooling.bash_timeout;
  UiEvent reply;
  reply.kind = UiEvent::Kind::ShellResult;
  std::expected<ShellEscapeRun, std::string> run =
      w.ctx.run_shell ? w.ctx.run_shell(command, cwd, timeout, w.ctx.cancel)
                      : std::unexpected(std::string("there is no shell in this session"));
  if (!run) {
    reply.status = fmt::format("could not run the command: {}", run.error());
  } else {
    reply.text = shell_escape_output(*run, cwd);
    reply.status = shell_escape_status(*run, timeout);
    reply.figure = run->lines_left_out;
  }
  s.conversation.pending_notes.push_back(shell_escape_note(command, reply.text, reply.status));
  return send(w, std::move(reply));
}

std::string git_action_word(std::string_view word) {
  constexpr std::string_view kSafe = "-_./=:@,+%";
  bool bare = !word.empty();
  for (char c : word) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kSafe.find(c) == std::string_view::npos) bare = false;
  }
  if (bare) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::vector<std::string> git_action_lines(const GitAction& action) {
  if (action.command_line) return {*action.command_line};
  std::vector<std::string> lines;
  for (const auto& words : action.commands) {
    std::string line;
    for (const auto& word : words) {
      if (!line.empty()) line += ' ';
      line += git_action_word(word);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

GitAction git_action_to_check(const git::GitAction& action, std::uint64_t ticket) {
  GitAction out;
  out.label = std::string(git::action_word(action));
  out.ticket = ticket;
  if (const auto* deploy = std::get_if<git::act::Deploy>(&action)) {
    out.command_line = deploy->command;
    return out;
  }
  for (const git::GitCommand& c : git::action_commands(action)) {
    std::vector<std::string> words{c.program};
    words.insert(words.end(), c.args.begin(), c.args.end());
    out.commands.push_back(std::move(words));
  }
  return out;
}

bool check_git_action(WorkerState& w, GitAction action) {
  UiEvent reply;
  reply.kind = UiEvent::Kind::GitVerdict;
  for (const std::string& line : git_action_lines(action)) {
    std::optional<std::string> refused;
    if (w.session->services.permit) {
      refused = decide_line(w, line);
    } else {
      // Without the permission engine nothing would stop a push, a merge or
      // a deploy: the person decides each line.
      ScreenQuestion q;
      q.header = "git";
      q.text = fmt::format("Run `{}`?", line);
      q.options = {{"Run it", "the git action goes on"}, {"Refuse", "nothing of it runs"}};
      const std::optional<size_t> answer = w.ctx.ui ? w.ctx.ui->ask(q) : std::nullopt;
      if (answer != size_t{0}) refused = "the person did not allow it";
    }
    if (refused) {
      // The action goes back with its refusal: the interface forgets what it kept to run.
      reply.failure = std::move(*refused);
      reply.git_action = std::make_shared<const GitAction>(std::move(action));
      return send(w, std::move(reply));
    }
  }
  reply.git_action = std::make_shared<const GitAction>(std::move(action));
  return send(w, std::move(reply));
}

std::string skills_sheet(const AgentSession& s) {
  const SkillState* skills = s.services.skill_state.get();
  if (!skills || skills->rows.empty())
    return "there are no skills. A skill is a directory with a SKILL.md: "
           ".vexmoor/skills/NAME/SKILL.md in the project, or skills/NAME/SKILL.md in the "
           "configuration directory (~/.config/vexmoor) for every project. Its header names "
           "it:\n\n  ---\n  name: NAME\n  description: what it is for\n  ---\n\n`/NAME ARGS` runs "
           "it, its body given to the model at once.";
  std::string out = "the skills (`/NAME ARGS` runs one at once):";
  const std::string root = s.tooling.project_root ? s.tooling.project_root->string() : "";
  for (size_t i = 0; i < skills->rows.size(); ++i) {
    const SkillIndexRow& row = skills->rows[i];
    const bool project = i < skills->project.size() && skills->project[i] != 0;
    std::string path = row.path;
    if (!root.empty() && path.starts_with(root + "/")) path = path.substr(root.size() + 1);
    bool odd_name = row.name.find('/') != std::string::npos;
    for (char c : row.name) odd_name = odd_name || platform::is_space(c);
    out += fmt::format(
        "\n\n  /{}  {}\n    {} \xC2\xB7 {}{}", platform::terminal_safe_text(row.name).view(),
        row.description.empty() ? std::string("(no description)")
                                : std::string(platform::terminal_safe_text(row.description).view()),
        path, project ? "project" : "global",
        odd_name ? " (its name has whitespace or `/`: `/NAME` cannot call it)" : "");
  }
  return out;
}

bool list_skills(WorkerState& w, bool show) {
  AgentSession& s = *w.session;
  if (s.services.assemble_context) s.services.assemble_context(s);
  UiEvent menu;
  menu.kind = UiEvent::Kind::SkillsMenu;
  if (s.services.skill_state)
    for (const auto& row : s.services.skill_state->rows)
      menu.pairs.emplace_back(row.name, row.description);
  if (!send(w, std::move(menu))) return false;
  if (!show) return true;
  UiEvent sheet;
  sheet.kind = UiEvent::Kind::Sheet;
  sheet.sheet_kind = kSheetText;
  sheet.text = skills_sheet(s);
  return send(w, std::move(sheet));
}

void apply_model_facts(AgentSession& s, const ModelFacts& facts) {
  if (facts.model != s.choice.model) return;
  s.choice.traits_flags = facts.flags;
  s.choice.effort = facts.effort.value_or(ai::EffortLevel::Off);
}

namespace {

// The live session as the model switch sees it: the run's backend maker
// rebuilds the backend, then the new choice is applied to the session.
class WorkerSwitchSession final : public ModelSwitchSession {
 public:
  WorkerSwitchSession(AgentSession& s, WorkerModel& model) : s_(s), model_(model) {}
  std::string account_name() const override { return s_.choice.account; }
  std::string model_name() const override { return s_.choice.model; }
  uint64_t traits_flags() const override { return s_.choice.traits_flags; }
  uint64_t resolved_traits_flags() const override {
    return choice_traits(load_settings(s_.choice.config_dir).levels, s_.choice.account,
                         s_.choice.model)
        .flags;
  }
  void set_effort(ai::EffortLevel level) override { s_.choice.effort = level; }
  std::expected<SwitchReport, std::string> rebuild_backend(const ModelChoice& choice) override {
    if (auto made = model_.switch_model(s_, choice); !made)
      return std::unexpected(std::move(made.error()));
    SwitchReport selection;
    selection.model = s_.choice.model;
    selection.account = s_.choice.account;
    return apply_model_choice(s_, std::move(selection), s_.choice.config_dir);
  }

 private:
  AgentSession& s_;
  WorkerModel& model_;
};

}  // namespace

bool switch_model_on_worker(WorkerState& w, const SwitchModelRequest& request) {
  AgentSession& s = *w.session;
  WorkerSwitchSession live(s, *w.model);
  auto switched = switch_session_model(live, request.choice, request.efforts);
  if (!switched) {
    UiEvent e;
    e.kind = UiEvent::Kind::ModelError;
    e.text = std::move(switched.error());
    return send(w, std::move(e));
  }
  if (w.recorder) {
    session::note_session_model(*w.recorder,
                                s.choice.account.empty()
                                    ? s.choice.model
                                    : fmt::format("{}@{}", s.choice.model, s.choice.account),
                                s.choice.effort);
    (void)session::record_session_model_now(*w.recorder);
  }
  UiEvent e;
  e.kind = UiEvent::Kind::ModelSwitched;
  // What the session now sends, not what was asked: a pick of an account alone took a model
  // the asking did not name.
  e.text = switched->account.empty() ? switched->model : switched->model + "@" + switched->account;
  e.effort = s.choice.effort;
  return send(w, std::move(e));
}

}  // namespace vx::core
