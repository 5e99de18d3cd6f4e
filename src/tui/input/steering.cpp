// Steering and queued words, the double Esc and Enter to continue.
#include "tui/input/steering.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/agent_session.h"
#include "core/lang/lang.h"
#include "core/todo/record.h"
#include "core/todo/service.h"
#include "core/turn/queue.h"
#include "platform/text/unicode_space.h"
#include "tui/commands/calls.h"
#include "tui/input/calls.h"
#include "tui/input/chips.h"
#include "tui/input/double_esc.h"
#include "tui/input/editor.h"
#include "tui/input/menu.h"
#include "tui/transcript/rows.h"
#include "tui/ultra/auto.h"
#include "tui/ultra/step.h"

namespace vx::tui {

std::vector<core::Attachment> take_input_attachments(App& app) {
  std::vector<core::Attachment> out = std::move(app.line.pending_attachments);
  app.line.pending_attachments.clear();
  for (AttachmentChip& chip : app.line.chips) out.push_back(std::move(chip.attachment));
  app.line.chips.clear();
  return out;
}

std::vector<core::Attachment> gather_message_attachments(App& app, std::string& text) {
  std::vector<core::Attachment> out = take_input_attachments(app);
  if (text.find('@') == std::string::npos) return out;
  core::GatheredMentions mentioned = core::gather_prompt_mentions(text, attach_dir(app), out);
  text = std::move(mentioned.text);
  for (const std::string& note : mentioned.notes)
    push_notice(app, core::translate(note), StyleSlot::warn);
  return out;
}

namespace {

bool plain_enter(KeyEvent key) {
  return key.kind() == KeyKind::Enter && key.mods == 0;
}

bool has_attachments(const App& app) {
  return !app.line.chips.empty() || !app.line.pending_attachments.empty();
}

bool words_wait(const App& app) {
  return !app.turn.queue.empty() || !app.turn.steer.empty();
}

bool subagents_run(const App& app) {
  return std::any_of(app.agents.list.begin(), app.agents.list.end(),
                     [](const SessionSubagent& a) { return a.state < 2; });
}

// The steering texts' attachments, one list per text: lists the App lost
// track of (words cleared elsewhere) are made good here.
std::vector<std::vector<core::Attachment>>& steer_attachments(App& app) {
  auto& lists = app.furniture.key_services.steer_attachments;
  lists.resize(app.turn.steer.size());
  return lists;
}

void give_back_attachments(App& app, std::vector<core::Attachment> attachments) {
  for (core::Attachment& a : attachments) app.line.chips.push_back(make_attachment_chip(a));
}

// The words go to the running turn: into the shared box with their
// attachments under the box's one mutex, and under the input as "↳".
void steer_with(App& app, std::string text, std::vector<core::Attachment> attachments) {
  KeyServiceState& ks = app.furniture.key_services;
  if (ks.steering_box) {
    std::lock_guard lock(ks.steering_box->mu);
    if (ks.steering_attachments) {
      std::lock_guard inner(ks.steering_attachments->mu);
      auto& entries = ks.steering_attachments->entries;
      entries.resize(ks.steering_box->texts.size());
      entries.push_back(attachments);
    }
    ks.steering_box->texts.push_back(text);
  }
  steer_attachments(app).push_back(std::move(attachments));
  app.turn.steer.push_back(std::move(text));
}

bool running_command(const App& app) {
  if (app.turn.shell_running) return true;
  return std::any_of(app.turn.tools.begin(), app.turn.tools.end(),
                     [](const ToolRow& t) { return t.name == "bash"; });
}

bool send_command_to_background(App& app, platform::MonoTime now) {
  if (!running_command(app) || !app.turn.background_switch) return false;
  app.turn.background_switch->set();
  show_flash(app, core::translate("the command goes on in the background · /jobs"), now);
  return true;
}

CommandOutcome subagents_notice(App& app) {
  push_notice(app,
              core::translate("the subagents are at work: your words go to the model when they "
                              "finish — Esc stops them, /agents stop N stops one"),
              StyleSlot::text);
  return OutDone{};
}

// Words wait while a turn runs and the person wants them in now.
CommandOutcome send_waiting_now(App& app, platform::MonoTime now) {
  if (!app.turn.steer.empty() && send_command_to_background(app, now)) return OutDone{};
  const auto first =
      std::find_if(app.turn.queue.begin(), app.turn.queue.end(), [](const QueuedMessage& q) {
        return !platform::trim_unicode_space(q.text).empty() || !q.attachments.empty();
      });
  if (first == app.turn.queue.end()) return OutDone{};
  QueuedMessage message = std::move(*first);
  app.turn.queue.erase(first);
  steer_with(app, std::move(message.text), std::move(message.attachments));
  return OutDone{};
}

CommandOutcome send_now_or_refuse(App& app, platform::MonoTime now) {
  // No switch lets running subagents go on by themselves yet: while they
  // work, the words wait for them.
  if (subagents_run(app)) return subagents_notice(app);
  return send_waiting_now(app, now);
}

CommandOutcome submit_first_queued(App& app, platform::MonoTime now) {
  QueuedMessage next = std::move(app.turn.queue.front());
  app.turn.queue.pop_front();
  return submit_framed_message(app, std::move(next.text), std::move(next.attachments), now);
}

// ↑ on an empty input: queued messages come back first, then the newest
// steering words while the turn has not taken them.
CommandOutcome take_back_newest_waiting(App& app) {
  if (!app.turn.queue.empty()) {
    QueuedMessage last = std::move(app.turn.queue.back());
    app.turn.queue.pop_back();
    give_back_attachments(app, std::move(last.attachments));
    set_input_text(app, std::move(last.text));
    return OutDone{};
  }
  if (app.turn.steer.empty()) return OutUnchanged{};
  KeyServiceState& ks = app.furniture.key_services;
  if (ks.steering_box) {
    // The texts and their attachments are taken back together, under the
    // box's mutex: the turn cannot take one of them in between.
    std::lock_guard lock(ks.steering_box->mu);
    auto& texts = ks.steering_box->texts;
    if (texts.empty() || texts.back() != app.turn.steer.back()) {
      push_notice(app,
                  core::translate("the model has taken those words already: they are in its turn"),
                  StyleSlot::text);
      return OutDone{};
    }
    texts.pop_back();
    if (ks.steering_attachments) {
      std::lock_guard inner(ks.steering_attachments->mu);
      auto& entries = ks.steering_attachments->entries;
      if (entries.size() > texts.size()) entries.resize(texts.size());
    }
  }
  auto& lists = steer_attachments(app);
  std::vector<core::Attachment> attachments = std::move(lists.back());
  lists.pop_back();
  std::string text = std::move(app.turn.steer.back());
  app.turn.steer.pop_back();
  give_back_attachments(app, std::move(attachments));
  set_input_text(app, std::move(text));
  return OutDone{};
}

// Enter or ↑ on an empty input while words wait.
KeyOutcome waiting_words_key(App& app, bool up, platform::MonoTime now) {
  if (up) return take_back_newest_waiting(app);
  if (app.turn.run_state == RunState::Working) return send_now_or_refuse(app, now);
  if (app.turn.run_state == RunState::Idle && !app.turn.queue.empty())
    return submit_first_queued(app, now);
  return std::nullopt;
}

// The ultra cycle leaves the work to the person: none runs, it only judges,
// or it waits for a run resumed from an earlier session.
bool cycle_lets_work_on(const App& app) {
  return cycle_at_rest(app) || app.ultra.cycle.phase == core::UltraPhase::judging;
}

KeyOutcome enter_continue(App& app, platform::MonoTime now) {
  KeyServiceState& ks = app.furniture.key_services;
  if (ks.continue_marker == ContinueMarker::Nothing || !app_is_idle(app) || workflow_going(app) ||
      !cycle_lets_work_on(app))
    return std::nullopt;
  ks.continue_marker = ContinueMarker::Nothing;
  // The person carries the work on: the turns nobody typed count afresh.
  note_person_turn(app);
  push_notice(app, core::translate("↻ Enter: continuing"), StyleSlot::text);
  return OutSubmit{begin_turn_state(app, std::string(kContinueNote), {}, now)};
}

// Attachments with nothing typed: Enter sends them alone, Backspace on an empty line takes the
// newest off.
KeyOutcome attachment_keys(App& app, KeyEvent key, platform::MonoTime now) {
  if (key.mods != 0 || !has_attachments(app) ||
      !platform::trim_unicode_space(app.line.input).empty())
    return std::nullopt;
  if (key.kind() == KeyKind::Backspace && app.line.input.empty()) {
    if (!app.line.chips.empty())
      app.line.chips.pop_back();
    else
      app.line.pending_attachments.pop_back();
    return OutDone{};
  }
  if (key.kind() != KeyKind::Enter) return std::nullopt;
  set_input_text(app, {});
  return submit_input(app, {}, now);
}

std::size_t ready_todo_steps(const App& app) {
  if (!app.todo.list) return 0;
  std::size_t ready = 0;
  app.todo.list->read_locked([&](const core::todo::TodoList& list) {
    if (auto rendered = core::todo::render_todo_for_model(list.items)) ready = rendered->first;
  });
  return ready;
}

}  // namespace

KeyOutcome ctrl_enter_key(App& app, KeyEvent key, platform::MonoTime now) {
  if (key.kind() != KeyKind::Enter || key.mods != kCtrl) return std::nullopt;
  app.furniture.quit_asked_once = false;
  const bool working = app.turn.run_state == RunState::Working;
  CommandOutcome out = OutUnchanged{};
  if (platform::trim_unicode_space(app.line.input).empty() && !has_attachments(app)) {
    if (!working && !app.turn.queue.empty()) {
      out = submit_first_queued(app, now);
    } else if (working && words_wait(app)) {
      out = send_now_or_refuse(app, now);
    }
  } else {
    std::string text = take_input_text(app).value_or(std::string());
    const std::string_view trimmed = platform::trim_unicode_space(text);
    if (!working || trimmed.starts_with('/') || trimmed.starts_with('!')) {
      out = submit_input(app, std::move(text), now);
    } else {
      std::vector<core::Attachment> attachments = gather_message_attachments(app, text);
      if (!platform::trim_unicode_space(text).empty() || !attachments.empty())
        steer_with(app, std::move(text), std::move(attachments));
      out = OutDone{};
    }
  }
  command_menu(app);
  return out;
}

KeyOutcome enter_chain_keys(App& app, KeyEvent key, platform::MonoTime now) {
  const bool enter = plain_enter(key);
  const bool up = key.kind() == KeyKind::Up && key.mods == 0;
  KeyOutcome out;
  if ((enter || up) && app.line.input.empty() && !has_attachments(app)) {
    if (words_wait(app))
      out = waiting_words_key(app, up, now);
    else if (enter)
      out = enter_continue(app, now);
  } else {
    out = attachment_keys(app, key, now);
  }
  if (!out) return std::nullopt;
  app.furniture.quit_asked_once = false;
  command_menu(app);
  return out;
}

KeyOutcome background_running_command(App& app, platform::MonoTime now) {
  if (!send_command_to_background(app, now)) return std::nullopt;
  return OutDone{};
}

KeyOutcome escape_at_rest(App& app, platform::MonoTime now) {
  KeyServiceState& ks = app.furniture.key_services;
  if (app.turn.run_state != RunState::Idle || !app.line.input.empty() ||
      app.turn.first_request.empty())
    return std::nullopt;
  app.furniture.quit_asked_once = false;
  if (ks.last_esc && now - *ks.last_esc <= kDoubleEsc) {
    ks.last_esc.reset();
    return run_slash_command(app, "/rewind", now);
  }
  ks.last_esc = now;
  return OutDone{};
}

void steering_words_taken(App& app, std::string_view text) {
  std::size_t& taken = app.furniture.key_services.steer_taken;
  taken = std::min(taken, app.turn.steer.size());
  if (taken < app.turn.steer.size() && app.turn.steer[taken] == text) ++taken;
}

void drop_taken_steering(App& app) {
  auto& lists = steer_attachments(app);
  const auto n = static_cast<std::ptrdiff_t>(
      std::min(app.furniture.key_services.steer_taken, app.turn.steer.size()));
  app.turn.steer.erase(app.turn.steer.begin(), app.turn.steer.begin() + n);
  lists.erase(lists.begin(), lists.begin() + n);
  app.furniture.key_services.steer_taken = 0;
}

std::vector<core::Attachment> take_steer_attachments(App& app) {
  std::vector<core::Attachment> out;
  for (auto& list : app.furniture.key_services.steer_attachments)
    for (auto& a : list) out.push_back(std::move(a));
  app.furniture.key_services.steer_attachments.clear();
  return out;
}

void note_turn_stop(App& app, std::optional<ai::StopReason> stop) {
  ContinueMarker& marker = app.furniture.key_services.continue_marker;
  // A turn that ended of itself (not stopped, not failed) with steps of the list ready to work
  // has work left; a turn that starts after it sets the marker back.
  const bool ended_of_itself =
      stop && *stop != ai::StopReason::Cancelled && app.turn.run_state == RunState::Working;
  if (stop == ai::StopReason::MaxTokens) {
    marker = ContinueMarker::OutputLimit;
  } else if (app.turn.step_limit) {
    marker = ContinueMarker::StepLimit;
  } else if (ended_of_itself && ready_todo_steps(app) > 0) {
    marker = ContinueMarker::TodoOpen;
  } else {
    marker = ContinueMarker::Nothing;
  }
}

}  // namespace vx::tui
