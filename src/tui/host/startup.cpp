// The start-up occupancy check, its question and the move into a fresh
// worktree.
#include "tui/host/startup.h"

#include <fmt/format.h>
#include <sys/file.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <filesystem>

#include "core/lang/lang.h"
#include "tui/app/app.h"
#include "tui/app/keys.h"
#include "tui/git/link.h"
#include "tui/host/startup_threads.h"
#include "tui/input/editor.h"
#include "tui/input/submit.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

using StartupClock = std::chrono::steady_clock;
constexpr auto kStartupPass = std::chrono::milliseconds(16);
constexpr std::string_view kNoAnswer = "checkout startup worker stopped without an answer";

bool cancel_key(const InputEvent& e) {
  const auto* k = std::get_if<KeyEvent>(&e);
  return k && k->kind() == KeyKind::Char && k->mods == kCtrl && (k->ch() == 'c' || k->ch() == 'd');
}

bool cancel_chunk(const std::string& bytes) {
  return bytes.empty() || bytes == "\x03" || bytes == "\x04";
}

bool input_unread(const App& app) {
  return app.line.input_bytes.consumed < app.line.input_bytes.bytes.size();
}

bool is_key_event(const UiEvent& e) {
  return std::holds_alternative<TerminalInput>(e);
}

// A value, nothing yet, or the sender gone without one.
template <typename T>
std::expected<std::optional<T>, std::string> take_answer(platform::Channel<T>& ch,
                                                         std::string_view stopped) {
  if (auto v = ch.try_recv()) return std::optional<T>(std::move(*v));
  if (!ch.closed()) return std::optional<T>();
  // Sent and closed between the two looks.
  if (auto v = ch.try_recv()) return std::optional<T>(std::move(*v));
  return std::unexpected(std::string(stopped));
}

// One pass's event, waited for at most 16 ms: a resize is drawn, input is
// decoded into the backlog, anything else kept there. False: cancelled (a
// Ctrl+C or Ctrl+D, the end of the input, the channel closed).
std::expected<bool, std::string> take_one_event(StartupContext& ctx, StartupBacklog& backlog) {
  App& app = ctx.app;
  auto event = ctx.ui->recv_wait(kStartupPass);
  const platform::MonoTime now = StartupClock::now();
  if (!event) {
    if (event.error() == platform::ChannelEnd::Closed) return false;
  } else if (std::holds_alternative<Resize>(*event)) {
    (void)handle_event(app, std::move(*event), now);
    if (auto drawn = draw_frame(app, ctx.terminal_fd, now); !drawn)
      return std::unexpected(drawn.error());
  } else if (auto* bytes = std::get_if<InputBytes>(&*event)) {
    if (cancel_chunk(bytes->bytes)) return false;
    consume_input(app.line.input_bytes, bytes->bytes);
    if (!drain_startup_keys(app, backlog)) return false;
  } else {
    backlog.push_back(std::move(*event));
  }
  arm_esc_deadline(app, now);
  return true;
}

// Waits for a start-up thread's answer while the screen stays alive: the
// App's timers run, resizes are drawn, keys go to the backlog. None when the
// person cancelled or the interface channel closed.
template <typename T>
std::expected<std::optional<T>, std::string> wait_for_answer(StartupContext& ctx,
                                                             platform::Channel<T>& ch,
                                                             StartupBacklog& backlog,
                                                             std::string_view stopped) {
  App& app = ctx.app;
  for (;;) {
    auto got = take_answer(ch, stopped);
    if (!got || *got) return got;
    platform::MonoTime now = StartupClock::now();
    AppAction due = app_timer_step(app, now);
    if (app_action_kind(due) == AppActionKind::Quit) return std::optional<T>();
    if (app_action_kind(due) != AppActionKind::NothingDue)
      if (auto drawn = draw_frame(app, ctx.terminal_fd, now); !drawn)
        return std::unexpected(drawn.error());
    auto went_on = take_one_event(ctx, backlog);
    if (!went_on) return std::unexpected(went_on.error());
    if (!*went_on) return std::optional<T>();
  }
}

std::string occupied_text(std::uint64_t others) {
  return fmt::format(
      "{} other live vexmoor session(s) use this working copy. Create an isolated worktree from "
      "its HEAD? Uncommitted changes stay here.",
      others);
}

// Exactly one option chosen: its index. Enter on the name row chooses none.
std::optional<unsigned> chosen_option(const QuestionReply& reply) {
  if (reply.code != 0 || reply.answers.size() != 1) return std::nullopt;
  const std::uint8_t bits = reply.answers[0].second;
  if (bits == 0 || (bits & (bits - 1)) != 0) return std::nullopt;
  return static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(bits)));
}

// Words typed on the name row before an option was chosen were meant for the
// session: they follow the keys typed before them into the input line.
void keep_typed_words(const QuestionReply& reply, StartupBacklog& backlog) {
  if (reply.answers.size() != 1 || reply.answers[0].first.empty()) return;
  backlog.push_back(TerminalInput{PasteText{reply.answers[0].first}});
}

// The keys typed during the start-up go into the input line: an Enter is a
// line break there, never a message sent.
void replay_keys_into_line(App& app, StartupBacklog& backlog) {
  StartupBacklog rest;
  for (auto& e : backlog) {
    auto* t = std::get_if<TerminalInput>(&e);
    if (!t) {
      rest.push_back(std::move(e));
      continue;
    }
    const auto* k = std::get_if<KeyEvent>(&t->event);
    if (k && k->kind() == KeyKind::Enter) {
      app.line.input.insert(app.line.cursor, "\n");
      ++app.line.cursor;
    } else {
      (void)editor_apply(app, t->event);
    }
  }
  backlog = std::move(rest);
}

struct Created {
  bool cancelled = false;
  WorktreeAnswer answer = std::unexpected(std::string());
};

// Step 7: the worktree worker, and the input still on its way.
std::expected<Created, std::string> create_worktree(StartupContext& ctx, StartupBacklog& backlog,
                                                    const std::string& dir,
                                                    std::optional<std::string> name) {
  App& app = ctx.app;
  show_flash(app, "Creating a fresh worktree; no task has started", StartupClock::now());
  if (auto drawn = draw_frame(app, ctx.terminal_fd, StartupClock::now()); !drawn)
    return std::unexpected(drawn.error());
  auto ch = std::make_shared<WorktreeChannel>();
  auto spawned = spawn_startup_thread("vx-worktree", [ch, dir, name = std::move(name)]() mutable {
    reserve_worktree_thread(ch, dir, std::move(name));
  });
  if (!spawned) return std::unexpected(spawned.error());
  auto got = wait_for_answer(ctx, *ch, backlog, "worktree worker stopped without an answer");
  if (!got) return std::unexpected(got.error());
  Created out;
  if (!*got) {
    // The reservation goes on by itself; what it makes stays.
    out.cancelled = true;
    ch->close();
    if (auto late = ch->recv_wait(std::chrono::milliseconds(0)); late)
      out.answer = std::move(*late);
    return out;
  }
  out.answer = std::move(**got);
  if (!pump_startup_events(app, *ctx.ui, backlog)) {
    out.cancelled = true;
    return out;
  }
  if (input_unread(app)) {
    show_flash(app, "Finishing pending input before moving; Ctrl+C cancels startup",
               StartupClock::now());
    if (auto drawn = draw_frame(app, ctx.terminal_fd, StartupClock::now()); !drawn)
      return std::unexpected(drawn.error());
    while (input_unread(app)) {
      if (app.line.esc_deadline && *app.line.esc_deadline <= StartupClock::now()) {
        out.cancelled = true;
        return out;
      }
      auto went_on = take_one_event(ctx, backlog);
      if (!went_on) return std::unexpected(went_on.error());
      if (!*went_on) {
        out.cancelled = true;
        return out;
      }
    }
  }
  return out;
}

}  // namespace

bool drain_startup_keys(App& app, StartupBacklog& backlog) {
  bool ok = true;
  while (std::optional<InputEvent> e = drain_input_events(app)) {
    if (cancel_key(*e)) {
      ok = false;
      continue;
    }
    backlog.push_back(TerminalInput{std::move(*e)});
  }
  return ok;
}

bool pump_startup_events(App& app, UiEvents& ui, StartupBacklog& backlog) {
  if (!drain_startup_keys(app, backlog)) return false;
  while (std::optional<UiEvent> e = ui.try_recv()) {
    if (auto* bytes = std::get_if<InputBytes>(&*e)) {
      if (cancel_chunk(bytes->bytes)) return false;
      consume_input(app.line.input_bytes, bytes->bytes);
      if (!drain_startup_keys(app, backlog)) return false;
    } else {
      backlog.push_back(std::move(*e));
    }
  }
  return !ui.closed();
}

std::expected<std::optional<QuestionReply>, std::string> wait_for_input(App& app, int fd,
                                                                        UiEvents& ui,
                                                                        QuestionReplies& answer,
                                                                        StartupBacklog& pending) {
  using Reply = std::optional<QuestionReply>;
  bool leftover = input_unread(app);
  // The answer has come: what is still buffered is kept for later.
  auto answered = [&](QuestionReply reply) -> std::expected<Reply, std::string> {
    if (!drain_startup_keys(app, pending)) return Reply();
    return Reply(std::move(reply));
  };
  for (;;) {
    auto got = take_answer(answer, kNoAnswer);
    if (!got) return std::unexpected(got.error());
    if (*got) return answered(std::move(**got));
    platform::MonoTime now = StartupClock::now();
    AppAction due = app_timer_step(app, now);
    if (app_action_kind(due) == AppActionKind::Quit) return Reply();
    if (app_action_kind(due) != AppActionKind::NothingDue)
      if (auto drawn = draw_frame(app, fd, now); !drawn) return std::unexpected(drawn.error());
    auto event = ui.recv_wait(kStartupPass);
    now = StartupClock::now();
    if (!event) {
      if (event.error() == platform::ChannelEnd::Closed) return Reply();
      continue;
    }
    if (std::holds_alternative<Resize>(*event)) {
      (void)handle_event(app, std::move(*event), now);
      if (auto drawn = draw_frame(app, fd, now); !drawn) return std::unexpected(drawn.error());
      continue;
    }
    auto* bytes = std::get_if<InputBytes>(&*event);
    if (!bytes) {
      pending.push_back(std::move(*event));
      continue;
    }
    if (cancel_chunk(bytes->bytes)) return Reply();
    consume_input(app.line.input_bytes, bytes->bytes);
    while (std::optional<InputEvent> e = drain_input_events(app)) {
      if (cancel_key(*e)) return Reply();
      if (leftover) {
        // Bytes typed before the question opened were not meant for it.
        leftover = false;
        pending.push_back(TerminalInput{std::move(*e)});
        continue;
      }
      if (app_action_kind(handle_event(app, TerminalInput{std::move(*e)}, now)) ==
          AppActionKind::Quit)
        return Reply();
      auto taken = take_answer(answer, kNoAnswer);
      if (!taken) return std::unexpected(taken.error());
      if (*taken) return answered(std::move(**taken));
    }
    leftover = false;
    arm_esc_deadline(app, now);
    if (auto drawn = draw_frame(app, fd, now); !drawn) return std::unexpected(drawn.error());
  }
}

std::expected<StartupOutcome, std::string> run_startup(StartupContext& ctx) {
  App& app = ctx.app;
  StartupOutcome out;
  platform::UniqueFd lock;
  // Step 9: the slot held before gives way to the new one (none when none).
  auto finish = [&](bool proceed, bool send_request) -> StartupOutcome {
    if (ctx.occupancy_lock) {
      if (*ctx.occupancy_lock) (void)::flock(ctx.occupancy_lock->get(), LOCK_UN);
      *ctx.occupancy_lock = std::move(lock);
    }
    out.proceed = proceed;
    if (!proceed) {
      out.backlog.clear();
      return std::move(out);
    }
    if (send_request && ctx.request && !ctx.request->first.empty()) {
      CommandOutcome o = submit_input(app, ctx.request->first, StartupClock::now());
      if (auto* turn = std::get_if<OutSubmit>(&o)) out.first_turn = std::move(turn->request);
    }
    return std::move(out);
  };
  auto draw = [&]() { return draw_frame(app, ctx.terminal_fd, StartupClock::now()); };
  if (auto drawn = draw(); !drawn) return std::unexpected(drawn.error());

  // Steps 2 to 5: register, and ask to retry while the registry cannot be read.
  OccupancyRegistered registered;
  for (;;) {
    auto ch = std::make_shared<OccupancyChannel>();
    auto spawned = spawn_startup_thread(
        "vx-occupancy", [ch, dir = ctx.dir]() mutable { register_occupancy(ch, std::move(dir)); });
    if (!spawned) return std::unexpected(spawned.error());
    auto got = wait_for_answer(ctx, *ch, out.backlog, kNoAnswer);
    // Closing the channel drops an answer that comes later, and with it the
    // place in the registry.
    ch->close();
    if (!got) return std::unexpected(got.error());
    if (!*got || !drain_startup_keys(app, out.backlog)) return finish(false, false);
    OccupancyAnswer answer = std::move(**got);
    if (std::holds_alternative<OccupancyNotInCheckout>(answer)) return finish(true, true);
    if (auto* r = std::get_if<OccupancyRegistered>(&answer)) {
      registered = std::move(*r);
      break;
    }
    const std::string& error = std::get<OccupancyFailed>(answer).error;
    if (!pump_startup_events(app, *ctx.ui, out.backlog)) return finish(false, false);
    auto reply_ch = open_startup_question(
        app, fmt::format("Cannot verify checkout occupancy: {}. No task has started.", error),
        false);
    if (auto drawn = draw(); !drawn) return std::unexpected(drawn.error());
    auto reply = wait_for_input(app, ctx.terminal_fd, *ctx.ui, *reply_ch, out.backlog);
    if (!reply) return std::unexpected(reply.error());
    if (!*reply || chosen_option(**reply) != 0u) return finish(false, false);
  }

  // Step 6.
  lock = std::move(registered.lock);
  if (registered.others == 0 || (ctx.request && ctx.request->into.empty()))
    return finish(true, true);
  const std::string text = occupied_text(registered.others);
  for (;;) {
    if (!pump_startup_events(app, *ctx.ui, out.backlog)) return finish(false, false);
    auto reply_ch = open_startup_question(app, text, true);
    if (auto drawn = draw(); !drawn) return std::unexpected(drawn.error());
    auto reply = wait_for_input(app, ctx.terminal_fd, *ctx.ui, *reply_ch, out.backlog);
    if (!reply) return std::unexpected(reply.error());
    if (!*reply || (*reply)->code != 0) return finish(false, false);
    std::optional<std::string> name;
    const std::optional<unsigned> option = chosen_option(**reply);
    // Words typed on the name row are kept whatever they become: a worktree's
    // name or not, they may be the person's first request, typed before the
    // question caught their eye. They go on in the input line, here or in the
    // worktree; only resuming another session and leaving drop them.
    if (option != 2u && option != 3u) keep_typed_words(**reply, out.backlog);
    if (option == 1u) return finish(true, true);
    if (option == 2u) {
      std::erase_if(out.backlog, is_key_event);
      out.resume_picker = true;
      return finish(true, false);
    }
    if (option == 3u) return finish(false, false);
    if (option != 0u) {
      name = startup_typed_name(**reply);
      if (!name) continue;
      // A person who types a command while the question waits meant the
      // command: it must not become a worktree and a branch.
      if (name->starts_with('/')) {
        push_notice(app,
                    fmt::format(fmt::runtime(core::translate(
                                    "{} is a command, not a worktree name: it waits in the input "
                                    "line; choose an option first.")),
                                *name),
                    StyleSlot::warn);
        continue;
      }
    }

    // Steps 7 and 8.
    auto made = create_worktree(ctx, out.backlog, registered.work_tree, std::move(name));
    if (!made) return std::unexpected(made.error());
    if (made->cancelled) {
      push_notice(
          app,
          made->answer
              ? fmt::format("Startup cancelled. The newly created worktree remains at {}.",
                            made->answer->path)
              : fmt::format("Startup cancelled. Creating the worktree failed: {}",
                            made->answer.error().empty() ? std::string("it was still being created")
                                                         : made->answer.error()),
          StyleSlot::warn);
      if (auto drawn = draw(); !drawn) return std::unexpected(drawn.error());
      return finish(false, false);
    }
    if (!made->answer) {
      push_notice(app,
                  (core::interface_is_russian() ? "Worktree не создан: "
                                                : "The worktree was not created: ") +
                      made->answer.error(),
                  StyleSlot::warn);
      continue;
    }
    replay_keys_into_line(app, out.backlog);
    show_local_head_note(app, !made->answer->from_head, made->answer->from_head,
                         StartupClock::now());
    // The move is the App's, as /wt's is: the host carries the input line,
    // and what was typed since the choice, into the worktree.
    if (request_worktree_move(app, *made->answer, ctx.request ? ctx.request->first : std::string(),
                              StartupClock::now()))
      return finish(false, false);
    push_notice(app,
                core::translate("The worktree was created, but this session cannot move yet. Stay "
                                "here or exit; no task has started."),
                StyleSlot::warn);
  }
}

std::expected<void, std::string> run_startup_and_loop(SessionLoop& loop,
                                                      platform::UniqueFd& occupancy_lock,
                                                      std::optional<StartupRequest> request) {
  StartupContext ctx{loop.app,     loop.terminal_fd,   loop.ui,
                     std::nullopt, std::move(request), &occupancy_lock};
  auto started = run_startup(ctx);
  if (!started) return std::unexpected(std::move(started.error()));
  if (!started->proceed) return {};
  loop.backlog = std::move(started->backlog);
  if (started->resume_picker) loop.resume_picker = true;
  if (started->first_turn)
    (void)loop.worker->send(core::WorkerCommand::of_turn(std::move(*started->first_turn)));
  auto looped = run_session_loop(loop);
  if (!looped) return std::unexpected(std::move(looped.error()));
  return {};
}

}  // namespace vx::tui
