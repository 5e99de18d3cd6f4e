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

#include "core/context/system_context.h"
#include "core/lang/lang.h"
#include "core/permit/checker/side_model.h"
#include "core/permit/state.h"
#include "core/toolset/types.h"
#include "core/turn/reply_markers.h"
#include "core/worker/context_rows.h"
#include "core/worker/switch_step.h"
#include "core/worker/turn.h"
#include "core/zarbo.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"
#include "platform/unique_fd.h"
#include "platform/wait.h"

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
    if (s.services.tools)
      s.services.tools->set_run_limits(change.bash_timeout, change.tool_output_bytes);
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
  auto opened = platform::open_regular_file(path);
  if (!opened)
    return std::unexpected(
        fmt::format("{}: {}", path, platform::file_error_reason(opened.error())));
  const platform::UniqueFd fd = std::move(*opened);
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

namespace {

// What a step of the road says of the turn: nothing (the next step looks), run it again,
// look again without running it, the road ends, or the interface has gone.
enum class RoadVerdict : uint8_t { Pass, Again, Look, End, Gone };

// One road of a turn: its preparation, the first run, the recovery loop and its end. Its
// members are what the recovery's steps count across the runs of the turn.
class WorkerRoad {
 public:
  WorkerRoad(AgentSession& s, WorkerModel& model, session::SessionRecorder* recorder,
             WorkerContext& ctx)
      : s_(s), model_(model), recorder_(recorder), ctx_(ctx), table_(worker_limits(ctx)) {}

  std::optional<RoadOutcome> run(TurnRequest request);

 private:
  RoadVerdict prepare(TurnRequest& request);
  RoadVerdict switch_step_told();
  void post_letters(TurnRequest& request);
  void first_run(TurnRequest request);
  RoadVerdict recover();
  void again() { out_ = run_continuation(s_, model_, recorder_, ctx_, goal_); }
  bool fold_within_turn(std::optional<uint64_t> percent);

  // The recovery's steps, in the order they are tried.
  RoadVerdict switch_if_asked();
  RoadVerdict fold_if_due();
  RoadVerdict recover_from_failure(const std::string& text, ProviderErrorClass error_class);
  RoadVerdict fold_for_overflow(const std::string& text);
  RoadVerdict wait_for_network(const std::string& text);
  RoadVerdict move_off_usage_limit(const std::string& text, ProviderErrorClass error_class);
  RoadVerdict wait_for_usage_limit(const std::string& text, ProviderErrorClass error_class,
                                   const std::string& note, uint64_t now);
  RoadVerdict move_off_refused_key();
  RoadVerdict walk_fallback_chain(const std::string& text, ProviderErrorClass error_class);

  std::optional<RoadOutcome> end_of_road();
  const platform::Clock& clock() const {
    return ctx_.clock_for_tests ? *ctx_.clock_for_tests : platform::system_clock();
  }

  AgentSession& s_;
  WorkerModel& model_;
  session::SessionRecorder* recorder_;
  WorkerContext& ctx_;
  LimitTable& table_;
  RoadOutcome out_;
  std::optional<GoalSnapshot> goal_;
  bool overflow_fold_ = false;
  uint32_t switches_ = 0;
  uint32_t sign_in_switches_ = 0;
  uint32_t chain_walks_ = 0;
  uint32_t network_waits_ = 0;
  bool limit_handled_ = false;
  std::vector<std::string> tried_;

 public:
  ~WorkerRoad() { s_.services.fold_history = nullptr; }
};

std::optional<RoadOutcome> WorkerRoad::run(TurnRequest request) {
  switch (prepare(request)) {
    case RoadVerdict::Gone:
      return std::nullopt;
    case RoadVerdict::End:
      return std::move(out_);
    default:
      break;
  }
  first_run(std::move(request));
  if (recover() == RoadVerdict::Gone) return std::nullopt;
  return end_of_road();
}

// What the request changes, a switch that is due, a fold asked before the message; End
// with `out_` set when the turn cannot be run.
RoadVerdict WorkerRoad::prepare(TurnRequest& request) {
  for (std::string& n : std::exchange(ctx_.advice_notes, {}))
    if (!is_space(n)) s_.conversation.pending_notes.push_back(std::move(n));
  if (request.settings_change) apply_settings_change(s_, ctx_, std::move(*request.settings_change));
  if ((ctx_.follow_ups == 1) != s_.request.follow_ups_on)
    set_follow_ups_rule(s_, ctx_.follow_ups == 1);
  if (std::optional<std::string> failure = expand_skill(s_, request)) {
    out_ = RoadOutcome::failed(std::move(*failure));
    return RoadVerdict::End;
  }
  apply_window(s_, request);

  if (switch_step_told() == RoadVerdict::Gone) return RoadVerdict::Gone;

  if (request.fold_first) {
    if (fold(s_, model_, ctx_, FoldReason::BeforeMessage, *request.fold_first, true).gone)
      return RoadVerdict::Gone;
    if (s_.cancelled()) {
      out_ = RoadOutcome::failed(std::nullopt);
      return RoadVerdict::End;
    }
  }
  if (!model_.backend()) {
    out_ = RoadOutcome::failed(model_.absent_reason());
    return RoadVerdict::End;
  }
  prepare_checker(s_);
  move_queue_to_notes(s_, ctx_);
  // The cancel flag is not cleared here: the interface clears it as it sends
  // the turn, so a stop given since then belongs to this turn.
  post_letters(request);
  update_pane(ctx_, s_, true);
  return RoadVerdict::Pass;
}

// A switch of account or model that is due, its note told; Gone when the interface has gone.
RoadVerdict WorkerRoad::switch_step_told() {
  const SwitchAnswer a = switch_step(s_, model_, ctx_);
  if (a.kind == SwitchAnswer::Kind::Gone) return RoadVerdict::Gone;
  if (a.kind == SwitchAnswer::Kind::Note && !send_notice(ctx_, UiEvent::Kind::Notice, a.note))
    return RoadVerdict::Gone;
  return RoadVerdict::Pass;
}

void WorkerRoad::post_letters(TurnRequest& request) {
  if (request.letters.empty() || !ctx_.inbox) return;
  std::lock_guard lock(ctx_.inbox->mu);
  for (std::string& l : request.letters) ctx_.inbox->letters.push_back(std::move(l));
}

void WorkerRoad::first_run(TurnRequest request) {
  goal_ = request.goal;
  overflow_fold_ = request.fold_on_overflow == 1;
  // The turn folds where it stands, before a request whose history passes the window and
  // after a refusal for size; that fold is the road's one fold after a refusal.
  s_.services.fold_history = [this](AgentSession&, std::optional<uint64_t> percent) {
    return fold_within_turn(percent);
  };
  out_ = run_turn_with_sink(s_, model_, recorder_, std::move(request), ctx_);
}

bool WorkerRoad::fold_within_turn(std::optional<uint64_t> percent) {
  if (!percent) {
    if (!overflow_fold_) return false;
    overflow_fold_ = false;
  }
  if (!model_.backend()) return false;
  move_notes_to_queue(s_, ctx_);
  const Folded f = fold(s_, model_, ctx_, percent ? FoldReason::MidTurn : FoldReason::Overflow,
                        percent.value_or(0));
  move_queue_to_notes(s_, ctx_);
  return f.ok && !f.gone;
}

// Until the turn ends or no step can do more for it; Gone when the interface has gone.
RoadVerdict WorkerRoad::recover() {
  for (;;) {
    RoadVerdict v = switch_if_asked();
    if (v == RoadVerdict::Pass) v = fold_if_due();
    if (v == RoadVerdict::Pass) {
      if (!out_.text || s_.cancelled()) return RoadVerdict::End;
      const std::string text = *out_.text;
      v = recover_from_failure(text, out_.error_class);
    }
    switch (v) {
      case RoadVerdict::Gone:
      case RoadVerdict::End:
        return v;
      case RoadVerdict::Again:
        again();
        break;
      case RoadVerdict::Pass:
      case RoadVerdict::Look:
        break;
    }
  }
}

// A switch the turn asked for, up to a bound per road.
RoadVerdict WorkerRoad::switch_if_asked() {
  if (!s_.request.switch_requested) return RoadVerdict::Pass;
  s_.request.switch_requested = false;
  if (switches_ >= kMostSwitches) return RoadVerdict::Pass;
  ++switches_;
  if (switch_step_told() == RoadVerdict::Gone) return RoadVerdict::Gone;
  return RoadVerdict::Again;
}

// A fold the turn found due in its middle; the turn then goes on.
RoadVerdict WorkerRoad::fold_if_due() {
  if (!s_.request.compaction_due) return RoadVerdict::Pass;
  const uint64_t figure = s_.request.compaction_percent;
  s_.request.compaction_due = false;
  s_.request.compaction_percent = 0;
  if (++s_.request.folds_in_turn >= 2) s_.request.context_window.compact_at = 0;
  if (!model_.backend()) {
    out_ = RoadOutcome::failed(std::nullopt);
    return RoadVerdict::Look;
  }
  move_notes_to_queue(s_, ctx_);
  const Folded f = fold(s_, model_, ctx_, FoldReason::MidTurn, figure);
  if (!f.ok) s_.request.context_window.compact_at = 0;
  move_queue_to_notes(s_, ctx_);
  if (f.gone) return RoadVerdict::Gone;
  if (s_.cancelled()) {
    out_ = RoadOutcome::failed(std::nullopt);
    return RoadVerdict::Look;
  }
  return RoadVerdict::Again;
}

RoadVerdict WorkerRoad::recover_from_failure(const std::string& text,
                                             ProviderErrorClass error_class) {
  if (overflow_fold_ && is_context_overflow_error(text)) return fold_for_overflow(text);
  if (const TurnFailure bare = split_provider_error(text);
      bare.kind == TurnFailure::Kind::Provider && is_unreachable_failure(bare.text))
    return wait_for_network(text);
  if (error_class == ProviderErrorClass::Other) return RoadVerdict::End;
  if (error_class == ProviderErrorClass::UsageLimit && !limit_handled_)
    if (const RoadVerdict v = move_off_usage_limit(text, error_class); v != RoadVerdict::Pass)
      return v;
  if ((error_class == ProviderErrorClass::Auth ||
       error_class == ProviderErrorClass::SignInNeeded) &&
      sign_in_switches_ < kMostSignInSwitches)
    if (const RoadVerdict v = move_off_refused_key(); v != RoadVerdict::Pass) return v;
  return walk_fallback_chain(text, error_class);
}

// A refusal for size: one fold per road, then the turn again.
RoadVerdict WorkerRoad::fold_for_overflow(const std::string& text) {
  overflow_fold_ = false;
  if (!model_.backend()) return RoadVerdict::End;
  move_notes_to_queue(s_, ctx_);
  const Folded f = fold(s_, model_, ctx_, FoldReason::Overflow, 0);
  move_queue_to_notes(s_, ctx_);
  if (f.gone) return RoadVerdict::Gone;
  if (s_.cancelled()) {
    out_ = RoadOutcome::failed(std::nullopt);
    return RoadVerdict::End;
  }
  if (!f.ok) {
    out_ = RoadOutcome::failed(text);
    return RoadVerdict::End;
  }
  return RoadVerdict::Again;
}

// The provider could not be reached: a wait that doubles up to 30 seconds, then again.
RoadVerdict WorkerRoad::wait_for_network(const std::string& text) {
  UiEvent wait;
  wait.kind = UiEvent::Kind::TurnProgress;
  wait.event = TurnEvent::notice(TurnEventKind::Wait, text);
  if (!send(ctx_, std::move(wait))) return RoadVerdict::Gone;
  const uint64_t seconds = std::min<uint64_t>(uint64_t{1} << std::min(network_waits_, 5u), 30);
  ++network_waits_;
  if (!platform::sleep_until_or_cancel(std::chrono::seconds(seconds), s_.services.cancel, clock()))
    return RoadVerdict::End;
  return RoadVerdict::Again;
}

// A usage limit, once per road until a wait ends: the account rests until its reset, and
// the turn moves to another account, or without a fallback chain waits for the limit.
// Pass when the chain is left to find the next model.
RoadVerdict WorkerRoad::move_off_usage_limit(const std::string& text,
                                             ProviderErrorClass error_class) {
  limit_handled_ = true;
  const uint64_t now = worker_now(ctx_);
  std::optional<uint64_t> reset = reset_time_from_text(text, now);
  if (!reset)
    if (auto status = table_.account_limit_status(s_.choice.account, now)) reset = status->reset;
  table_.set_account_cooldown(s_.choice.account, reset.value_or(now + kStayAway), now);
  const SwitchAnswer a = switch_step(s_, model_, ctx_);
  if (a.kind == SwitchAnswer::Kind::Gone) return RoadVerdict::Gone;
  if (a.kind == SwitchAnswer::Kind::Switched) return RoadVerdict::Again;
  if (!ctx_.fallback.chain.empty()) return RoadVerdict::Pass;
  return wait_for_usage_limit(text, error_class, a.note, now);
}

// Nothing to move to: wait for the limit itself.
RoadVerdict WorkerRoad::wait_for_usage_limit(const std::string& text,
                                             ProviderErrorClass error_class,
                                             const std::string& note, uint64_t now) {
  std::optional<uint64_t> target;
  if (ctx_.switches) {
    std::lock_guard lock(ctx_.switches->mu);
    const SwitchTarget t =
        next_pool_member(*ctx_.switches, s_.choice.model, s_.choice.account, now, table_);
    if (t.kind == SwitchTarget::Kind::NoneEligible && t.next) target = t.next->second;
  }
  std::optional<uint64_t> seconds = limit_wait_seconds(target, text, now);
  if (seconds && *seconds == 0) seconds = kZeroWait;
  if (!seconds) {
    out_ = RoadOutcome::failed(joined(text, note), error_class);
    return RoadVerdict::End;
  }
  UiEvent wait;
  wait.kind = UiEvent::Kind::TurnProgress;
  wait.event = TurnEvent::notice(TurnEventKind::Wait, text);
  wait.wait_until_ms = (now + *seconds) * 1000;
  wait.usage_limit = true;
  if (!send(ctx_, std::move(wait))) return RoadVerdict::Gone;
  if (!platform::sleep_until_or_cancel(std::chrono::seconds(*seconds), s_.services.cancel,
                                       clock())) {
    out_ = RoadOutcome::failed(joined(text, note), error_class);
    return RoadVerdict::End;
  }
  limit_handled_ = false;
  if (switch_step_told() == RoadVerdict::Gone) return RoadVerdict::Gone;
  return RoadVerdict::Again;
}

// A key or sign-in the provider refused: the account is set aside and the turn moves to
// the next account that can take it. Pass when there is none.
RoadVerdict WorkerRoad::move_off_refused_key() {
  ++sign_in_switches_;
  table_.set_limit_mark(s_.choice.account);
  while (ctx_.switches) {
    const uint64_t now = worker_now(ctx_);
    std::optional<SwitchCandidate> candidate;
    {
      std::lock_guard lock(ctx_.switches->mu);
      candidate = retry_target(*ctx_.switches, s_.choice.model, s_.choice.account, now, table_);
    }
    if (!candidate) break;
    const std::string refused = s_.choice.account;
    exclude_account(ctx_, refused, now + kStayAway);
    const std::optional<ModelChoice> choice = target_choice(candidate->account, candidate->model);
    std::expected<void, std::string> moved =
        choice ? model_.switch_model(s_, *choice)
               : std::expected<void, std::string>(std::unexpected(
                     fmt::format("\"{}\" is not an account address", candidate->account)));
    if (!moved) {
      if (!send_notice(ctx_, UiEvent::Kind::Notice, fmt::format("limits: {}", moved.error())))
        return RoadVerdict::Gone;
      exclude_account(ctx_, candidate->account, now + kStayAway);
      continue;
    }
    if (!send(ctx_, UiEvent::account_switched(account_switch_report(refused, s_.choice.account),
                                              ModelRecord{session_label(s_), s_.choice.effort})))
      return RoadVerdict::Gone;
    return RoadVerdict::Again;
  }
  return RoadVerdict::Pass;
}

// The fallback chain: the next model of it not yet tried in this turn, up to a bound.
RoadVerdict WorkerRoad::walk_fallback_chain(const std::string& text,
                                            ProviderErrorClass error_class) {
  if (ctx_.fallback.chain.empty()) return RoadVerdict::End;
  const uint64_t now = worker_now(ctx_);
  const std::string label = choice_label(s_.choice.model, s_.choice.account);
  if (chain_walks_ >= kMostChainWalks) {
    remember_failed_choice(ctx_.fallback, label, now);
    const std::string stop =
        fmt::format(fmt::runtime(translate("fallback: {} models were tried in this turn "
                                           "\xE2\x80\x94 the chain stops here")),
                    kMostChainWalks);
    out_ = RoadOutcome::failed(joined(text, stop), error_class);
    return RoadVerdict::End;
  }
  ++chain_walks_;
  remember_failed_choice(ctx_.fallback, label, now);
  tried_.push_back(label);
  for (;;) {
    auto next =
        next_fallback_choice(ctx_.fallback, s_.choice.model, s_.choice.account, tried_, now);
    if (!next) {
      out_ = RoadOutcome::failed(
          fmt::format("{}\nfallback: no model of the chain is left to go to", text), error_class);
      return RoadVerdict::End;
    }
    tried_.push_back(next->text());
    const std::string from = session_label(s_);
    auto switched = model_.switch_model(s_, *next);
    if (!switched) {
      if (!send_notice(ctx_, UiEvent::Kind::Notice, fmt::format("fallback: {}", switched.error())))
        return RoadVerdict::Gone;
      continue;
    }
    const uint16_t status = status_in_error_text(text).value_or(0);
    if (!send_notice(ctx_, UiEvent::Kind::FallbackReport,
                     fallback_notice(from, choice_label(s_.choice.model, s_.choice.account),
                                     error_class, status)))
      return RoadVerdict::Gone;
    break;
  }
  return model_.backend() ? RoadVerdict::Again : RoadVerdict::End;
}

std::optional<RoadOutcome> WorkerRoad::end_of_road() {
  if (!out_.finished && !out_.text && table_.account_limit_mark(s_.choice.account) != 0)
    table_.clear_limit_mark(s_.choice.account);
  if (auto note = model_.take_upkeep_note())
    if (!send_notice(ctx_, UiEvent::Kind::Notice, std::move(*note))) {
      update_pane(ctx_, s_, false);
      return std::nullopt;
    }
  update_pane(ctx_, s_, false);
  return std::move(out_);
}

}  // namespace

std::string missing_skill(std::string_view name) {
  return fmt::format("there is no `/{}` command; `/help` \xE2\x80\x94 the list", name);
}

std::optional<RoadOutcome> run_worker_turn(AgentSession& s, WorkerModel& model,
                                           session::SessionRecorder* recorder, TurnRequest request,
                                           WorkerContext& ctx) {
  if (!s.services.cancel) s.services.cancel = ctx.cancel;
  if (ctx.inbox && !s.services.peers) s.services.peers = ctx.inbox;
  return WorkerRoad(s, model, recorder, ctx).run(std::move(request));
}

}  // namespace vx::core
