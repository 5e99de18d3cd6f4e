// Key dispatch: prompt, dialog, main keys, line editor.
#include "tui/app/keys.h"

#include "tui/accounts/app_link.h"
#include "tui/accounts/save.h"
#include "tui/accounts/sign_in_queue.h"
#include "tui/app/arms.h"
#include "tui/app/calls.h"
#include "tui/app/clicks.h"
#include "tui/books/window.h"
#include "tui/commands/agents_command.h"
#include "tui/commands/effort_command.h"
#include "tui/commands/setting_writes.h"
#include "tui/commands/update_command.h"
#include "tui/git/keys.h"
#include "tui/git/link.h"
#include "tui/input/chips.h"
#include "tui/input/editor.h"
#include "tui/input/menu.h"
#include "tui/input/menu_sessions.h"
#include "tui/input/recall.h"
#include "tui/input/steering.h"
#include "tui/input/submit.h"
#include "tui/input/suggest.h"
#include "tui/keys/main_keys.h"
#include "tui/keys/palette.h"
#include "tui/keys/rotation.h"
#include "tui/keys/sidebar_switch.h"
#include "tui/keys/windows.h"
#include "tui/main/follow_ups.h"
#include "tui/memory/window.h"
#include "tui/prompts/consent.h"
#include "tui/prompts/exclusion_offer.h"
#include "tui/prompts/inquiry.h"
#include "tui/services/jobs.h"
#include "tui/side/window.h"
#include "tui/text/window.h"
#include "tui/todo/window.h"

namespace vx::tui {

namespace {

bool is_ctrl_char(KeyEvent k, char32_t c) {
  return k.kind() == KeyKind::Char && k.mods == kCtrl && k.ch() == c;
}

// Esc on the main screen: stops the running turn (the typed words stay) or a
// fold, or takes off a turn waiting to run again.
KeyOutcome escape_key(App& app, platform::MonoTime now) {
  if (app.turn.run_state != RunState::Idle) {
    const std::string typed = app.line.input;
    CommandOutcome out = take_off_queued(app);
    if (app.line.input.empty()) app.line.input = typed;
    return out;
  }
  if (app.turn.retry) return take_off_queued(app);
  // A fold between turns stops on Esc as a turn does; Ctrl+C stops it too.
  if (app.furniture.key_services.fold_running && !app.turn.shell_running) return OutInterrupt{};
  return escape_at_rest(app, now);
}

CommandOutcome editor_outcome(App& app, EditOutcome edit, platform::MonoTime now) {
  if (std::holds_alternative<EditCtrlCOnEmpty>(edit)) return take_off_queued(app);
  app.furniture.quit_asked_once = false;
  if (auto* submit = std::get_if<EditSubmit>(&edit)) {
    return submit_input(app, std::move(submit->text), now);
  }
  if (std::holds_alternative<EditCtrlDOnEmpty>(edit)) return request_quit(app);
  if (std::holds_alternative<EditEdited>(edit)) {
    app.line.model_line.reset();  // the person's words now
    if (auto ask = ask_for_session_list(app)) return std::move(*ask);
    return OutDone{};
  }
  return OutUnchanged{};
}

// Ctrl+B while the person's `!` command runs sends it to the background as
// a job; otherwise it is the editor's character back.
KeyOutcome background_key(App& app, const KeyEvent& key, platform::MonoTime now) {
  if (!is_ctrl_char(key, 'b')) return std::nullopt;
  return background_running_command(app, now);
}

// Enter on an empty input while words wait behind a turn whose subagents run: they go on in
// the background, so that the turn, and the words after it, need not wait for them.
KeyOutcome let_go_key(App& app, const KeyEvent& key, platform::MonoTime now) {
  if (key.kind() != KeyKind::Enter || key.mods != 0 || !app.line.input.empty() ||
      !app.line.chips.empty() || app.turn.queue.empty())
    return std::nullopt;
  if (!let_subagents_go(app, now)) return std::nullopt;
  return OutDone{};
}

// A paste goes where typed characters would: the field of what is on top,
// in the order the keys reach them. False when the input line is the field
// (or nothing on top takes text and the paste is the line's).
bool paste_into_open_field(App& app, std::string& text) {
  // The start-up question and the index-exclusion offer take no paste.
  if (app.prompts.inquiry) return true;
  if (app.text.pager.open) {
    paste_into_text_part(app.text, text);
    return true;
  }
  if (app.prompts.question) return paste_into_question(app, text);
  // A refusal's reason is written in the input line.
  if (app.prompts.consent) return false;
  if (app.furniture.palette.open) {
    paste_into_palette(app.furniture.palette, text);
    return true;
  }
  // The windows with no field of their own take every key, typed characters
  // too: a paste under them reaches no hidden line either.
  if (git_window_open(app.git)) return true;
  if (app.memory.window.open) {
    paste_into_memory_window(app.memory.window, text);
    return true;
  }
  if (books_window_open(app.books)) {
    paste_into_books_window(*app.books, text);
    return true;
  }
  if (app.todo.window.open) {
    paste_into_todo_window(app.todo, text);
    return true;
  }
  if (app.jobs.window.open || app.schedules.view.open || app.workflows.plan.open ||
      app.workflows.runs.window.open)
    return true;
  if (app.accounts.window.open) {
    paste_into_accounts_window(app, text);
    return true;
  }
  if (app.side.open) {
    paste_into_side_question(app.side, text);
    return true;
  }
  return false;
}

}  // namespace

KeyOutcome handle_key(App& app, KeyEvent key, platform::MonoTime now) {
  if (app.prompts.inquiry && app.prompts.inquiry->kind == DialogKind::Startup) {
    apply_question_step(app, startup_question_key(*app.prompts.inquiry, key));
    return OutDone{};
  }
  if (KeyOutcome out = exclusion_offer_key(app, key, now)) return out;
  // A key that puts a window of text away goes on to the screen under it;
  // Ctrl+O there only closes the transcript, it does not bring it back.
  const bool text_was_open = app.text.pager.open;
  if (!app.prompts.consent && !app.prompts.question) {
    if (KeyOutcome out = job_output_keys(app, key, now)) return out;
    if (!text_was_open && is_ctrl_char(key, 'o') && !app.accounts.window.open) {
      // In the accounts window Ctrl+O crowns the selected model.
      open_transcript_pager(app.text, app.screen);
      return OutDone{};
    }
  }
  if (app.text.pager.open)
    if (KeyOutcome out = text_window_keys(app, key)) return out;
  if (app.prompts.consent && !app.prompts.question) {
    if (is_ctrl_char(key, 'c')) {
      answer_consent(app, {core::permit::PermissionAnswer::Kind::Refuse, {}});
      return take_off_queued(app);
    }
    if (KeyOutcome out = consent_keys(app, key, now)) return out;
  }
  if (app.prompts.question) {
    if (is_ctrl_char(key, 'd')) return request_quit(app);
    // The transcript and the key table stay at hand while a question waits.
    if (is_ctrl_char(key, 'o')) {
      if (!text_was_open) open_transcript_pager(app.text, app.screen);
      return OutDone{};
    }
    if (key.kind() == KeyKind::Function && key.number() == 1 && key.mods == 0) {
      open_key_table(app);
      return OutDone{};
    }
    // The sidebar turns round beside the question as it does without one.
    if (key.kind() == KeyKind::Function && key.number() == 4 && (key.mods & ~kShift) == 0)
      return toggle_sidebar(app, key.mods == kShift, now);
    if (is_ctrl_char(key, 'c')) {
      // An interruption, not an answer in the chat: the asker hears no answers.
      answer_question(app, core::AskOutcome{core::AskOutcomeKind::Cancelled, {}, {}});
      return take_off_queued(app);
    }
    if (KeyOutcome out = question_keys(app, key)) return out;
  }
  if (KeyOutcome out = window_keys(app, key, now)) return out;
  if (!app.prompts.consent && !app.prompts.question && !app.furniture.palette.open)
    if (KeyOutcome out = accounts_window_keys(app, key, now)) return out;
  if (!app.prompts.consent && !app.prompts.question && side_question_key(app, key))
    return OutDone{};
  if (KeyOutcome out = background_key(app, key, now)) return out;
  if (!app.prompts.consent && !app.prompts.question)
    if (KeyOutcome out = waiting_sign_in_key(app, key, now)) return out;
  if (KeyOutcome out = picked_subagent_keys(app, key, now)) return out;
  if (KeyOutcome out = let_go_key(app, key, now)) return out;
  if (KeyOutcome out = recall_keys(app, key)) return out;
  if (KeyOutcome out = palette_keys(app, key, now)) return out;
  if (menu_shows_rows(app)) {
    if (KeyOutcome out = command_menu_key(app, key, now)) return out;
  }
  if (KeyOutcome out = permission_mode_keys(app, key)) return out;
  if (KeyOutcome out = offered_rule_keys(app, key)) return out;
  // The offer of next prompts gives way to the keys that take another tail.
  if (is_ctrl_char(key, 'g') ||
      (key.mods == 0 && (key.kind() == KeyKind::Tab || key.kind() == KeyKind::Right)) ||
      (key.kind() == KeyKind::Enter && key.mods == kCtrl))
    drop_follow_ups(app);
  // Ctrl+S: the models window's edits go into settings.toml from anywhere.
  if (is_ctrl_char(key, 's') && !app.prompts.consent && !app.prompts.question) {
    save_window_settings(app, now);
    return OutDone{};
  }
  // Ctrl+G: the message is written in the person's editor and comes back here.
  if (is_ctrl_char(key, 'g') && !app.prompts.consent && !app.prompts.question)
    return OutOpenInEditor{input_text_expanded(app)};
  // Alt+V: a terminal pastes only text, so the clipboard's image is read by a job.
  if (key.kind() == KeyKind::Char && key.mods == kAlt && key.ch() == 'v' && !app.prompts.consent &&
      !app.prompts.question) {
    app.services.state.clipboard_asked = true;
    return OutDone{};
  }
  if (!app.prompts.consent && !app.prompts.question) {
    if (KeyOutcome out = follow_up_choice_keys(app, key)) return out;
    if (KeyOutcome out = update_offer_keys(app, key, now)) return out;
  }
  if (key.kind() == KeyKind::Esc && key.mods == 0) return escape_key(app, now);
  if (!app.prompts.consent && !app.prompts.question)
    if (KeyOutcome out = grey_tail_keys(app, key)) return out;
  if (KeyOutcome out = ctrl_enter_key(app, key, now)) return out;
  if (is_ctrl_char(key, 't')) return next_effort_level(app, now);
  if (is_ctrl_char(key, 'f') && !app.prompts.consent && !app.prompts.question)
    return speed_tier_key(app, now);
  if (KeyOutcome out = global_function_keys(app, key, now)) return out;
  if (KeyOutcome out = model_step_keys(app, key, now)) return out;
  if (KeyOutcome out = enter_chain_keys(app, key, now)) return out;
  return std::nullopt;
}

AppAction dispatch_key_event(App& app, InputEvent event, platform::MonoTime now) {
  // The line may have changed since the last key (a paste, a command): the
  // menu this key meets is the line's.
  if (app.line.input != app.line.menu.last_input) command_menu(app);
  // The offer of next prompts is for a screen at rest: a paste ends it, and
  // so does anything that comes while the App is busy.
  if (!app.furniture.follow_ups.empty() &&
      (std::holds_alternative<PasteText>(event) || !app_is_idle(app)))
    drop_follow_ups(app);
  if (auto* key = std::get_if<KeyEvent>(&event)) {
    // Many terminals send Backspace as Ctrl+H.
    if (is_ctrl_char(*key, 'h')) *key = make_key(KeyKind::Backspace);
    if (key->kind() == KeyKind::Click) {
      if (KeyOutcome out = window_click(app, *key, now)) return to_app_action(std::move(*out));
    }
    if (key->kind() == KeyKind::SidebarClick) {
      if (KeyOutcome out = sidebar_click(app, key->row(), now))
        return to_app_action(std::move(*out));
    }
    if (key->kind() == KeyKind::Click || key->kind() == KeyKind::SidebarClick) return ActNothing{};
    if (KeyOutcome out = handle_key(app, *key, now)) return to_app_action(std::move(*out));
  } else if (const auto* background = std::get_if<BackgroundEvent>(&event)) {
    on_background_report(app, background->light);
    return ActNothing{};
  } else if (const auto* focus = std::get_if<FocusEvent>(&event)) {
    note_focus(app, focus->in, now);
    // The working files are not watched: the person coming back from another window may have
    // changed them there, and the sidebar's "clean" must not outlive that.
    if (focus->in) ask_git_refresh(app);
    return ActNothing{};
  } else if (const auto* size = std::get_if<ResizeEvent>(&event)) {
    // A size report in-band: from now on the loop need not poll for one.
    app.screen.size_reports_inband = true;
    return handle_event(app, Resize{size->columns, size->rows}, now);
  } else if (auto* paste = std::get_if<PasteText>(&event)) {
    if (paste_into_open_field(app, paste->text)) return ActNothing{};
    if (KeyOutcome out = paste_before_editor(app, paste->text))
      return to_app_action(std::move(*out));
  }
  // Words typed into the line end the offer too (a move of the cursor does not).
  std::optional<std::string> offered_over;
  if (!app.furniture.follow_ups.empty()) offered_over = app.line.input;
  EditOutcome edit = editor_apply(app, event);
  if (offered_over && *offered_over != app.line.input) drop_follow_ups(app);
  return to_app_action(editor_outcome(app, std::move(edit), now));
}

std::optional<InputEvent> drain_input_events(App& app) {
  std::optional<TermEvent> ev = decode_terminal_input(app.line.input_bytes);
  if (!ev) return std::nullopt;
  return std::visit(
      [](auto&& e) -> InputEvent {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, PasteEvent>)
          return PasteText{std::string(e.text)};
        else
          return e;
      },
      *ev);
}

void arm_esc_deadline(App& app, platform::MonoTime now) {
  const InputBuffer& b = app.line.input_bytes;
  if (!b.esc_flushed && b.bytes.size() == b.consumed + 1 && b.bytes.back() == '\x1b') {
    if (!app.line.esc_deadline)
      app.line.esc_deadline = now + (b.trailing_esc ? kEscWaitLong : kEscWait);
  } else {
    app.line.esc_deadline.reset();
  }
}

AppAction flush_pending_escape(App& app, platform::MonoTime now) {
  InputBuffer& b = app.line.input_bytes;
  if (b.esc_flushed || b.bytes.size() != b.consumed + 1 || b.bytes.back() != '\x1b') {
    return ActNothing{};
  }
  b.consumed = b.bytes.size();
  b.esc_flushed = true;
  b.esc_flushed_hint = b.trailing_esc;
  return dispatch_key_event(app, make_key(KeyKind::Esc), now);
}

}  // namespace vx::tui
