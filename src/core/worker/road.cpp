// The road: preparation, the first run of the turn, the recovery loop and
// the end of the road.
#include "core/worker/road.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/lang/lang.h"
#include "core/permit/checker/side_model.h"
#include "core/permit/state.h"
#include "core/turn/reply_markers.h"
#include "core/worker/context_rows.h"
#include "core/worker/switch_step.h"
#include "core/context/system_context.h"
#include "core/toolset/types.h"
#include "core/worker/turn.h"
#include "core/zarbo.h"
#include "platform/text/strings.h"
#include "platform/wait.h"
#include "platform/unique_fd.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace {

constexpr std::string_view kFollowUpsPart = "follow-ups";
constexpr size_t kSkillReadLimit = 81920;
constexpr size_t kSkillBodyLimit = 65536;
constexpr uint32_t kMostSwitches = 8;
constexpr uint32_t kMostSignInSwitches = 3;
constexpr uint32_t kMostChainWalks = 3;
constexpr uint64_t kStayAway = 1800;
constexpr uint64_t kZeroWait = 30;
constexpr uint64_t kTopBit31 = uint64_t{1} << 31;

using platform::is_space;

// False when the interface has gone.
bool send(WorkerContext& ctx, UiEvent e) {
  return ctx.ui && ctx.ui->send(std::move(e));
}

bool send_notice(WorkerContext& ctx, UiEvent::Kind kind, std::string text) {
  return send(ctx, UiEvent::notice(kind, std::move(text)));
}

std::string joined(const std::string& text, const std::string& note) {
  return note.empty() ? text : fmt::format("{}\n{}", text, note);
}

std::string session_label(const AgentSession& s) {
  return s.choice.account.empty() ? s.choice.model : choice_label(s.choice.model, s.choice.account);
}

void update_pane(WorkerContext& ctx, const AgentSession& s, bool working) {
  if (!ctx.pane) return;
  PaneStatus& p = *ctx.pane;
  bool changed = false;
  {
    std::lock_guard lock(p.mu);
    if (working && p.model != s.choice.model) {
      p.model = s.choice.model;
      changed = true;
    }
    if (working && !s.choice.account.empty() && p.account != s.choice.account) {
      p.account = s.choice.account;
      changed = true;
    }
    p.working = working;
    const uint8_t state = pane_state_of(p);
    if (state != p.effective) {
      p.effective = state;
      changed = true;
    }
    if (changed) ++p.version;
  }
  if (changed) p.changed.notify_all();
}

void apply_settings_change(AgentSession& s, WorkerContext& ctx, SettingsChange change) {
  if (change.clear_tools) s.request.clear_threshold = *change.clear_tools;
  if (change.fallback_chain) {
    ctx.fallback.chain = std::move(*change.fallback_chain);
    s.request.has_fallback_chain = !ctx.fallback.chain.empty();
  }
  if (change.bash_timeout) {
    s.tooling.bash_timeout = change.bash_timeout;
    s.tooling.tool_output_bytes = change.tool_output_bytes;
    if (s.services.tool_providers)
      s.services.tool_providers->set_output_cap(change.tool_output_bytes);
  }
  if (change.rotation && ctx.switches) {
    const bool hook =
        change.rotation->mode != SwitchMode::Off && !change.rotation->plan_accounts.empty();
    {
      std::lock_guard lock(ctx.switches->mu);
      ctx.switches->config = std::move(*change.rotation);
    }
    if (hook) {
      // The hook lives in the session and is asked with the session's own
      // model at every step boundary.
      s.services.switch_due_now = [shared = ctx.switches, session = &s](std::string_view account) {
        return switch_due_now(*shared, account, session->choice.model);
      };
    } else {
      s.services.switch_due_now = nullptr;
    }
  }
  if (change.follow_ups != 2) ctx.follow_ups = change.follow_ups;
}

// The context-window figures the interface worked out, or none.
void apply_window(AgentSession& s, const TurnRequest& r) {
  ContextWindowRecord& w = s.request.context_window;
  if (r.fold_threshold) {
    w.window = r.window & (kTopBit31 - 1);
    w.known = w.window != 0;
    w.learned = (r.window & kTopBit31) == 0;
    w.compact_at = *r.fold_threshold;
    w.set_outside = true;
    w.probed = true;
    s.request.folds_in_turn = 0;
  } else {
    w.known = false;
    w.compact_at = 0;
    w.set_outside = false;
    w.probed = false;
  }
}

// Installs the checker the interface chose and connects it in auto mode, so
// that its first judgement does not wait for the connection. A failure is
// met again when the engine asks.
void prepare_checker(AgentSession& s) {
  if (!s.services.permit) return;
  permit::PermitState& state = *s.services.permit;
  permit::SideModelSlot& slot = permit::checker_slot_up_to_date(state);
  if (!state.mode || state.mode->effective() != PermissionMode::Auto || !slot.choice) return;
  const std::string_view choice = *slot.choice;
  const size_t at = choice.rfind('@');
  const std::string_view account = at == std::string_view::npos ? "" : choice.substr(at + 1);
  if (account.substr(0, account.find('/')) == "claude-code") return;
  (void)permit::connect_side_model(slot);
}

void move_notes_to_queue(AgentSession& s, WorkerContext& ctx) {
  ctx.note_queue.insert(ctx.note_queue.begin(),
                        std::make_move_iterator(s.conversation.pending_notes.begin()),
                        std::make_move_iterator(s.conversation.pending_notes.end()));
  s.conversation.pending_notes.clear();
}

void move_queue_to_notes(AgentSession& s, WorkerContext& ctx) {
  for (std::string& n : std::exchange(ctx.note_queue, {}))
    if (!is_space(n)) s.conversation.pending_notes.push_back(std::move(n));
}

struct Folded {
  bool gone = false;
  bool ok = false;
};

// One fold of the history; its progress and its end go to the interface.
// Before the person's message it goes the interface's way (notes parked in
// the queue, cancel flag cleared); within a turn the caller parks the notes
// and a cancel stays set.
Folded fold(AgentSession& s, WorkerModel& model, WorkerContext& ctx, FoldReason reason,
            uint64_t figure, bool before_message = false,
            std::optional<std::string_view> words = std::nullopt) {
  FoldProgressSink progress = [&ctx](FoldReason why, uint64_t fill, const TurnEvent& event) {
    if (event.kind == TurnEventKind::FoldUsage) return;
    UiEvent e;
    e.kind = UiEvent::Kind::FoldProgress;
    e.event = event;
    e.event.history = nullptr;
    e.reason = why;
    e.figure = fill;
    (void)send(ctx, std::move(e));
  };
  FoldWriter* writer = model.fold_writer();
  std::expected<FoldResult, std::string> folded = std::unexpected(model.absent_reason());
  if (before_message) {
    std::expected<FoldWriter*, std::string> by = writer;
    if (!writer) by = std::unexpected(model.absent_reason());
    folded = compact_with_prompt(s, by, ctx.fold_recorder, ctx.note_queue, words, reason, figure,
                                 progress, ctx.compactor);
  } else if (writer) {
    TurnEventSink sink = [&](const TurnEvent& e) { progress(reason, figure, e); };
    folded = compact_history(s, *writer, kDefaultFoldInstruction, ctx.fold_recorder, sink,
                             ctx.compactor);
  }
  Folded out;
  out.ok = folded.has_value();
  UiEvent done;
  done.kind = UiEvent::Kind::FoldDone;
  done.rows = context_rows(s);
  done.reason = reason;
  done.figure = figure;
  done.cancelled = s.cancelled();
  if (folded) {
    // The summary stands first; what follows it is kept word for word.
    done.kept = folded->history.empty() ? 0 : folded->history.size() - 1;
    done.trimmed = folded->trimmed;
  } else {
    done.text = std::move(folded.error());
  }
  out.gone = !send(ctx, std::move(done));
  return out;
}

std::string missing_skill(std::string_view name) {
  return fmt::format("there is no `/{}` command; `/help` \xE2\x80\x94 the list", name);
}

// The request's skill name becomes the skill's block; a failure ends the road.
std::optional<std::string> expand_skill(AgentSession& s, TurnRequest& r) {
  if (r.skill_invoked != 1 || !r.skill) return std::nullopt;
  if (s.services.assemble_context) s.services.assemble_context(s);
  if (!s.services.skill_state) return missing_skill(*r.skill);
  (void)refresh_skills(*s.services.skill_state);
  const std::vector<SkillIndexRow>& rows = s.services.skill_state->rows;
  auto found = std::find_if(rows.begin(), rows.end(),
                            [&](const SkillIndexRow& row) { return row.name == *r.skill; });
  if (found == rows.end()) return missing_skill(*r.skill);
  auto block = skill_block(found->name, found->path);
  if (!block) return std::move(block.error());
  r.skill = std::move(*block);
  return std::nullopt;
}

// The body after a closed front matter, less the line breaks at its start;
// else the whole text without a byte-order mark.
std::string_view skill_body(std::string_view text) {
  if (std::optional<FrontMatter> fm = split_front_matter(text); fm && fm->closed && fm->body) {
    std::string_view body = *fm->body;
    while (!body.empty() && (body.front() == '\n' || body.front() == '\r')) body.remove_prefix(1);
    return body;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Every "</skill", in any case, gets a backslash after its "<" so the body
// cannot close the block early.
std::string defuse_closing_tags(std::string_view body) {
  static constexpr std::string_view kTag = "</skill";
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    if (body.size() - i >= kTag.size() &&
        std::equal(kTag.begin(), kTag.end(), body.begin() + static_cast<long>(i),
                   [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); })) {
      out += "<\\";
      out.append(body.substr(i + 1, kTag.size() - 1));
      i += kTag.size();
      continue;
    }
    out += body[i++];
  }
  return out;
}

}  // namespace

void set_follow_ups_rule(AgentSession& s, bool on) {
  s.request.follow_ups_on = on;
  auto part = std::find_if(s.conversation.system_parts.begin(), s.conversation.system_parts.end(),
                           [](const auto& p) { return p.first == kFollowUpsPart; });
  if (!on) {
    follow_ups_rule(s);
    return;
  }
  if (s.conversation.system.find(kFollowUpsInstruction) == std::string::npos)
    s.conversation.system += kFollowUpsInstruction;
  if (part == s.conversation.system_parts.end())
    s.conversation.system_parts.emplace_back(std::string(kFollowUpsPart),
                                             kFollowUpsInstruction.size());
}

std::expected<std::string, std::string> skill_block(std::string_view name,
                                                    const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
  std::string text(kSkillReadLimit, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  struct stat st {};
  bool cut = ::fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > got;
  std::string_view body = skill_body(text);
  if (body.size() > kSkillBodyLimit) {
    body = platform::cut_at_char_boundary(body, kSkillBodyLimit);
    cut = true;
  }
  const std::string shown = platform::escape_xml(path);
  std::string block = fmt::format("<skill name=\"{}\" path=\"{}\">\n{}", platform::escape_xml(name),
                                  shown, defuse_closing_tags(body));
  if (cut)
    block += fmt::format("\n[\xE2\x80\xA6 the skill is cut at {} bytes: read the rest of {}]",
                         kSkillBodyLimit, shown);
  block += "\n</skill>";
  return block;
}

bool fold_between_turns(AgentSession& s, WorkerModel& model, WorkerContext& ctx,
                        std::optional<std::string_view> words) {
  // A fold the person asked for between turns: the stop that ended the last
  // turn is not this fold's.
  ctx.cancel.clear();
  if (s.services.cancel) s.services.cancel->clear();
  return !fold(s, model, ctx, FoldReason::Asked, 0, true, words).gone;
}

std::string account_switch_report(std::string_view refused, std::string_view now_on) {
  return fmt::format(
      fmt::runtime(translate(
          "accounts: {} \xE2\x80\x94 the key was not accepted \xE2\x86\x92 {} \xC2\xB7 cache "
          "starts cold \xC2\xB7 `vexmoor login {}` brings it back")),
      refused, now_on, refused);
}

std::optional<RoadOutcome> run_worker_turn(AgentSession& s, WorkerModel& model,
                                           session::SessionRecorder* recorder, TurnRequest request,
                                           WorkerContext& ctx) {
  if (!s.services.cancel) s.services.cancel = ctx.cancel;
  if (ctx.inbox && !s.services.peers) s.services.peers = ctx.inbox;
  LimitTable& table = worker_limits(ctx);

  // Preparation.
  for (std::string& n : std::exchange(ctx.advice_notes, {}))
    if (!is_space(n)) s.conversation.pending_notes.push_back(std::move(n));
  if (request.settings_change) apply_settings_change(s, ctx, std::move(*request.settings_change));
  if ((ctx.follow_ups == 1) != s.request.follow_ups_on) set_follow_ups_rule(s, ctx.follow_ups == 1);
  if (std::optional<std::string> failure = expand_skill(s, request))
    return RoadOutcome::failed(std::move(*failure));
  apply_window(s, request);

  const SwitchAnswer first = switch_step(s, model, ctx);
  if (first.kind == SwitchAnswer::Kind::Gone) return std::nullopt;
  if (first.kind == SwitchAnswer::Kind::Note &&
      !send_notice(ctx, UiEvent::Kind::Notice, first.note))
    return std::nullopt;

  if (request.fold_first) {
    if (fold(s, model, ctx, FoldReason::BeforeMessage, *request.fold_first, true).gone)
      return std::nullopt;
    if (s.cancelled()) return RoadOutcome::failed(std::nullopt);
  }
  if (!model.backend()) return RoadOutcome::failed(model.absent_reason());
  prepare_checker(s);
  move_queue_to_notes(s, ctx);
  // The cancel flag is not cleared here: the interface clears it as it sends
  // the turn, so a stop given since then belongs to this turn.
  if (!request.letters.empty() && ctx.inbox) {
    std::lock_guard lock(ctx.inbox->mu);
    for (std::string& l : request.letters) ctx.inbox->letters.push_back(std::move(l));
  }
  update_pane(ctx, s, true);

  const std::optional<GoalSnapshot> goal = request.goal;
  const bool fold_on_overflow = request.fold_on_overflow == 1;
  RoadOutcome out = run_turn_with_sink(s, model, recorder, std::move(request), ctx);

  // The recovery loop.
  uint32_t switches = 0;
  bool overflow_fold = fold_on_overflow;
  uint32_t sign_in_switches = 0;
  uint32_t chain_walks = 0;
  uint32_t network_waits = 0;
  bool limit_handled = false;
  std::vector<std::string> tried;
  auto again = [&] { out = run_continuation(s, model, recorder, ctx, goal); };

  for (;;) {
    if (s.request.switch_requested) {
      s.request.switch_requested = false;
      if (switches < kMostSwitches) {
        ++switches;
        const SwitchAnswer a = switch_step(s, model, ctx);
        if (a.kind == SwitchAnswer::Kind::Gone) return std::nullopt;
        if (a.kind == SwitchAnswer::Kind::Note && !send_notice(ctx, UiEvent::Kind::Notice, a.note))
          return std::nullopt;
        again();
        continue;
      }
    }

    if (s.request.compaction_due) {
      const uint64_t figure = s.request.compaction_percent;
      s.request.compaction_due = false;
      s.request.compaction_percent = 0;
      if (++s.request.folds_in_turn >= 2) s.request.context_window.compact_at = 0;
      if (!model.backend()) {
        out = RoadOutcome::failed(std::nullopt);
        continue;
      }
      move_notes_to_queue(s, ctx);
      const Folded f = fold(s, model, ctx, FoldReason::MidTurn, figure);
      if (!f.ok) s.request.context_window.compact_at = 0;
      move_queue_to_notes(s, ctx);
      if (f.gone) return std::nullopt;
      if (s.cancelled()) {
        out = RoadOutcome::failed(std::nullopt);
        continue;
      }
      again();
      continue;
    }

    if (!out.text || s.cancelled()) break;
    const std::string text = *out.text;
    const ProviderErrorClass error_class = out.error_class;

    // A refusal for size: one fold per road, then the turn again.
    if (overflow_fold && is_context_overflow_error(text)) {
      overflow_fold = false;
      if (!model.backend()) break;
      move_notes_to_queue(s, ctx);
      const Folded f = fold(s, model, ctx, FoldReason::Overflow, 0);
      move_queue_to_notes(s, ctx);
      if (f.gone) return std::nullopt;
      if (s.cancelled()) {
        out = RoadOutcome::failed(std::nullopt);
        break;
      }
      if (!f.ok) {
        out = RoadOutcome::failed(text);
        break;
      }
      again();
      continue;
    }

    if (const TurnFailure bare = split_provider_error(text);
        bare.kind == TurnFailure::Kind::Provider && is_unreachable_failure(bare.text)) {
      UiEvent wait;
      wait.kind = UiEvent::Kind::TurnProgress;
      wait.event = TurnEvent::notice(TurnEventKind::Wait, text);
      if (!send(ctx, std::move(wait))) return std::nullopt;
      const uint64_t seconds = std::min<uint64_t>(uint64_t{1} << std::min(network_waits, 5u), 30);
      ++network_waits;
      if (!platform::sleep_until_or_cancel(
              std::chrono::seconds(seconds), s.services.cancel,
              ctx.clock_for_tests ? *ctx.clock_for_tests : platform::system_clock()))
        break;
      again();
      continue;
    }

    if (error_class == ProviderErrorClass::Other) break;

    if (error_class == ProviderErrorClass::UsageLimit && !limit_handled) {
      limit_handled = true;
      const uint64_t now = worker_now(ctx);
      std::optional<uint64_t> reset = reset_time_from_text(text, now);
      if (!reset)
        if (auto status = table.account_limit_status(s.choice.account, now)) reset = status->reset;
      table.set_account_cooldown(s.choice.account, reset.value_or(now + kStayAway), now);
      const SwitchAnswer a = switch_step(s, model, ctx);
      if (a.kind == SwitchAnswer::Kind::Gone) return std::nullopt;
      if (a.kind == SwitchAnswer::Kind::Switched) {
        again();
        continue;
      }
      if (ctx.fallback.chain.empty()) {
        // Nothing to move to: wait for the limit itself.
        std::optional<uint64_t> target;
        if (ctx.switches) {
          std::lock_guard lock(ctx.switches->mu);
          const SwitchTarget t =
              next_pool_member(*ctx.switches, s.choice.model, s.choice.account, now, table);
          if (t.kind == SwitchTarget::Kind::NoneEligible && t.next) target = t.next->second;
        }
        std::optional<uint64_t> seconds = limit_wait_seconds(target, text, now);
        if (seconds && *seconds == 0) seconds = kZeroWait;
        if (!seconds) {
          out = RoadOutcome::failed(joined(text, a.note), error_class);
          break;
        }
        UiEvent wait;
        wait.kind = UiEvent::Kind::TurnProgress;
        wait.event = TurnEvent::notice(TurnEventKind::Wait, text);
        wait.wait_until_ms = (now + *seconds) * 1000;
        wait.usage_limit = true;
        if (!send(ctx, std::move(wait))) return std::nullopt;
        if (!platform::sleep_until_or_cancel(
                std::chrono::seconds(*seconds), s.services.cancel,
                ctx.clock_for_tests ? *ctx.clock_for_tests : platform::system_clock())) {
          out = RoadOutcome::failed(joined(text, a.note), error_class);
          break;
        }
        limit_handled = false;
        const SwitchAnswer after = switch_step(s, model, ctx);
        if (after.kind == SwitchAnswer::Kind::Gone) return std::nullopt;
        if (after.kind == SwitchAnswer::Kind::Note &&
            !send_notice(ctx, UiEvent::Kind::Notice, after.note))
          return std::nullopt;
        again();
        continue;
      }
    }

    if ((error_class == ProviderErrorClass::Auth ||
         error_class == ProviderErrorClass::SignInNeeded) &&
        sign_in_switches < kMostSignInSwitches) {
      ++sign_in_switches;
      table.set_limit_mark(s.choice.account);
      bool switched = false;
      while (ctx.switches) {
        const uint64_t now = worker_now(ctx);
        std::optional<SwitchCandidate> candidate;
        {
          std::lock_guard lock(ctx.switches->mu);
          candidate = retry_target(*ctx.switches, s.choice.model, s.choice.account, now, table);
        }
        if (!candidate) break;
        const std::string refused = s.choice.account;
        exclude_account(ctx, refused, now + kStayAway);
        const std::optional<ModelChoice> choice =
            target_choice(candidate->account, candidate->model);
        std::expected<void, std::string> moved =
            choice ? model.switch_model(s, *choice)
                   : std::expected<void, std::string>(std::unexpected(
                         fmt::format("\"{}\" is not an account address", candidate->account)));
        if (!moved) {
          if (!send_notice(ctx, UiEvent::Kind::Notice, fmt::format("limits: {}", moved.error())))
            return std::nullopt;
          exclude_account(ctx, candidate->account, now + kStayAway);
          continue;
        }
        if (!send(ctx, UiEvent::account_switched(account_switch_report(refused, s.choice.account),
                                                 ModelRecord{session_label(s), s.choice.effort})))
          return std::nullopt;
        switched = true;
        break;
      }
      if (switched) {
        again();
        continue;
      }
    }

    // The fallback chain.
    if (ctx.fallback.chain.empty()) break;
    const uint64_t now = worker_now(ctx);
    const std::string label = choice_label(s.choice.model, s.choice.account);
    if (chain_walks >= kMostChainWalks) {
      remember_failed_choice(ctx.fallback, label, now);
      const std::string stop =
          fmt::format(fmt::runtime(translate("fallback: {} models were tried in this turn "
                                             "\xE2\x80\x94 the chain stops here")),
                      kMostChainWalks);
      out = RoadOutcome::failed(joined(text, stop), error_class);
      break;
    }
    ++chain_walks;
    remember_failed_choice(ctx.fallback, label, now);
    tried.push_back(label);
    bool moved_on = false;
    bool ended = false;
    while (!moved_on) {
      const std::string model_before = s.choice.model;
      const std::string account_before = s.choice.account;
      auto next = next_fallback_choice(ctx.fallback, model_before, account_before, tried, now);
      if (!next) {
        out = RoadOutcome::failed(
            fmt::format("{}\nfallback: no model of the chain is left to go to", text), error_class);
        ended = true;
        break;
      }
      tried.push_back(next->text());
      const std::string from = session_label(s);
      auto switched = model.switch_model(s, *next);
      if (!switched) {
        if (!send_notice(ctx, UiEvent::Kind::Notice, fmt::format("fallback: {}", switched.error())))
          return std::nullopt;
        continue;
      }
      const uint16_t status = status_in_error_text(text).value_or(0);
      if (!send_notice(ctx, UiEvent::Kind::FallbackReport,
                       fallback_notice(from, choice_label(s.choice.model, s.choice.account),
                                       error_class, status)))
        return std::nullopt;
      moved_on = true;
    }
    if (ended || !model.backend()) break;
    again();
  }

  // The end of the road.
  if (!out.finished && !out.text && table.account_limit_mark(s.choice.account) != 0)
    table.clear_limit_mark(s.choice.account);
  if (auto note = model.take_upkeep_note())
    if (!send_notice(ctx, UiEvent::Kind::Notice, std::move(*note))) {
      update_pane(ctx, s, false);
      return std::nullopt;
    }
  update_pane(ctx, s, false);
  return out;
}

}  // namespace vx::core
