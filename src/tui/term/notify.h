// Desktop notifications as terminal escape sequences, in the dialect the
// terminal understands and wrapped for tmux when needed, and the attention
// signal (a notification or the bell) that the frame draw sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace vx::tui {

// 0: BEL only; 1: OSC 777 (Windows Terminal, zendro, rxvt, foot);
// 2: OSC 9 (WezTerm, ghostty, iTerm2); 3: OSC 99 (kitty).
enum class NotifyForm : std::uint8_t { Bell = 0, Osc777 = 1, Osc9 = 2, Osc99 = 3 };

struct NotifyTarget {
  NotifyForm form = NotifyForm::Bell;
  bool tmux = false;  // wrap the sequence in a tmux passthrough
};

// The one detection of the form from the environment, for notifications and
// the attention signal alike. Unreadable variables count as unset.
[[nodiscard]] NotifyTarget detect_notify_target(const platform::EnvLookup& env);

// Appends one notification of `text`: a text that looks like a credential is
// replaced by a sentence saying so; otherwise it is made one line without
// control characters or ";", at most 120 characters.
void notify_desktop(NotifyTarget target, std::string_view text, std::string& out);

// 0: the detected form; 1: the bell only; 2: off (the setting schedule_notify's
// "on", "bell" and "off").
enum class NotifyMode : std::uint8_t { Detected = 0, Bell = 1, Off = 2 };

inline constexpr std::int64_t kNotifyRepeatSeconds = 300;

// Which notices were sent when, and the form once detected. Not thread-safe.
struct Notifier {
  std::vector<std::pair<std::string, std::int64_t>> sent;  // key, whole seconds
  std::optional<NotifyTarget> target;
};

// Appends a notification unless the same key was sent less than 300 seconds
// before `now_s`, or mode is Off.
void notify_if_new(Notifier& notifier, std::string_view key, std::string_view text,
                   std::int64_t now_s, NotifyMode mode, const platform::EnvLookup& env,
                   std::string& out);

// The attention signal's state, kept for the session: each signal reads the
// environment once.
struct AttentionState {
  std::optional<NotifyTarget> notify;
  // Unset until detected; none inside means the bell.
  std::optional<std::optional<NotifyTarget>> ring;
};

// Appends a desktop notification of `text` in the detected form.
void notify_attention(AttentionState& state, const platform::EnvLookup& env, std::string_view text,
                      std::string& out);
// Inside the zendro multiplexer appends a notification (form 1, wrapped for
// tmux under tmux); elsewhere appends nothing and answers true: the caller
// rings the bell with the next frame.
[[nodiscard]] bool ring_attention(AttentionState& state, const platform::EnvLookup& env,
                                  std::string_view text, std::string& out);

}  // namespace vx::tui
