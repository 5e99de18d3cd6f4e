// The text of a notification is cut at ";" as well as at control characters,
// since in OSC 777 the semicolon separates fields; inside tmux every ESC of
// the sequence is doubled so that tmux hands it on to the outer terminal.
#include "tui/term/notify.h"

#include "core/lang/lang.h"
#include "core/permit/secret.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::tui {
namespace {

constexpr std::size_t kJoinBytes = 480;
constexpr std::size_t kShownChars = 120;

bool term_notify_is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

bool is_separator(char32_t c) {
  return c == ';' || term_notify_is_control(c) || platform::is_unicode_space(c);
}

// The pieces between separators joined by single spaces, stopping after the
// piece that takes the result past 480 bytes, then cut to 120 characters.
std::string term_notify_one_line(std::string_view text) {
  std::string joined;
  std::size_t i = 0;
  std::size_t piece_start = std::string::npos;
  auto end_piece = [&](std::size_t end) {
    if (piece_start == std::string::npos) return false;
    if (!joined.empty()) joined += ' ';
    platform::append_utf8_lossy(joined, text.substr(piece_start, end - piece_start));
    piece_start = std::string::npos;
    return joined.size() > kJoinBytes;
  };
  while (i < text.size()) {
    std::size_t at = i;
    char32_t c = platform::decode_utf8_lenient(text, i);
    if (is_separator(c)) {
      if (end_piece(at)) break;
    } else if (piece_start == std::string::npos) {
      piece_start = at;
    }
  }
  end_piece(text.size());

  std::size_t chars = 0, cut = 0;
  for (std::size_t j = 0; j < joined.size(); ++chars) {
    if (chars == kShownChars) {
      cut = j;
      break;
    }
    (void)platform::decode_utf8_lenient(joined, j);
  }
  if (cut > 0) {
    joined.resize(cut);
    joined += "…";
  }
  return joined;
}

void append_wrapped(std::string& out, std::string_view sequence, bool tmux) {
  if (!tmux) {
    out += sequence;
    return;
  }
  out += "\x1bPtmux;";
  for (char c : sequence) {
    if (c == '\x1b') out += '\x1b';
    out += c;
  }
  out += "\x1b\\";
}

bool is_set(const platform::EnvLookup& env, std::string_view name) {
  return env.lookup(name).has_value();
}

}  // namespace

NotifyTarget detect_notify_target(const platform::EnvLookup& env) {
  NotifyTarget t;
  auto tmux = env.lookup("TMUX");
  t.tmux = tmux && !tmux->empty();
  auto program = env.lookup("TERM_PROGRAM");
  auto term = env.lookup("TERM").value_or("");
  auto program_is = [&](std::string_view v) { return program && *program == v; };
  if (is_set(env, "WT_SESSION") || program_is("zendro")) {
    t.form = NotifyForm::Osc777;
  } else if (is_set(env, "KITTY_WINDOW_ID") || term == "xterm-kitty") {
    t.form = NotifyForm::Osc99;
  } else if (program_is("WezTerm") || program_is("ghostty") || program_is("iTerm.app") ||
             term.find("ghostty") != std::string::npos) {
    t.form = NotifyForm::Osc9;
  } else if (term.size() > 3 && (term.starts_with("rxvt") || term.starts_with("foot"))) {
    t.form = NotifyForm::Osc777;
  }
  return t;
}

void notify_desktop(NotifyTarget target, std::string_view text, std::string& out) {
  if (target.form == NotifyForm::Bell) {
    out += '\x07';
    return;
  }
  std::string shown;
  if (core::permit::contains_secret(text)) {
    shown = core::interface_is_russian() ? "строка расписания (скрыта: похожа на секрет)"
                                         : "a schedule's line (hidden: it looks like a credential)";
  } else {
    shown = term_notify_one_line(text);
  }
  std::string sequence;
  switch (target.form) {
    case NotifyForm::Osc777:
      sequence = "\x1b]777;notify;vexmoor;";
      break;
    case NotifyForm::Osc9:
      sequence = "\x1b]9;vexmoor: ";
      break;
    default:
      sequence = "\x1b]99;;vexmoor: ";
      break;
  }
  sequence += shown;
  sequence += "\x1b\\";
  append_wrapped(out, sequence, target.tmux);
  out += '\x07';
}

void notify_if_new(Notifier& notifier, std::string_view key, std::string_view text,
                   std::int64_t now_s, NotifyMode mode, const platform::EnvLookup& env,
                   std::string& out) {
  if (mode == NotifyMode::Off) return;
  for (const auto& [k, t] : notifier.sent)
    if (k == key && now_s - t < kNotifyRepeatSeconds) return;
  std::erase_if(notifier.sent, [&](const auto& entry) { return entry.first == key; });
  notifier.sent.emplace_back(std::string(key), now_s);
  NotifyTarget target;
  if (mode == NotifyMode::Detected) {
    if (!notifier.target) notifier.target = detect_notify_target(env);
    target = *notifier.target;
  }
  notify_desktop(target, text, out);
}

void notify_attention(AttentionState& state, const platform::EnvLookup& env, std::string_view text,
                      std::string& out) {
  if (!state.notify) state.notify = detect_notify_target(env);
  notify_desktop(*state.notify, text, out);
}

bool ring_attention(AttentionState& state, const platform::EnvLookup& env, std::string_view text,
                    std::string& out) {
  if (!state.ring) {
    std::optional<NotifyTarget> mode;
    if (env.lookup("TERM_PROGRAM") == "zendro") {
      auto tmux = env.lookup("TMUX");
      mode = NotifyTarget{NotifyForm::Osc777, tmux && !tmux->empty()};
    }
    state.ring = mode;
  }
  if (!*state.ring) return true;
  notify_desktop(**state.ring, text, out);
  return false;
}

}  // namespace vx::tui
