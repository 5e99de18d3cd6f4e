// The App's side of the suggester: the model of the `suggestions` role that
// guesses how the person's input line goes on (the grey tail behind the
// cursor) and names the session. Plain data on the interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/effort.h"
#include "platform/channel.h"
#include "platform/clock.h"

namespace vx::tui {

// One question for the suggester's thread. The texts are copies: the thread
// never touches the App.
struct SuggestRequest {
  std::uint32_t number = 0;               // the answer comes back under it
  std::string model;                      // "NAME@account" of the `suggestions` role
  std::optional<ai::EffortLevel> effort;  // `suggestions_effort`; none: asked with none
  std::string typed;                      // the input line the guess continues; empty after a turn
  bool want_title = false;                // the session has no title yet: name it too
  std::vector<std::string> earlier;       // the person's last requests, oldest first (at most 12)
  std::string recent;                     // the recent talk
  std::string aim;                        // the state of the work
  std::string last_task;                  // the state of the last turn
};

using SuggestSender = platform::Sender<SuggestRequest>;
// Starts the suggester's thread for one model and hands back the way to it;
// the error is a sentence (the model cannot be served here).
using SuggestSenderFactory =
    std::function<std::expected<SuggestSender, std::string>(const std::string& model)>;

// How long the person must pause before the typed line is sent for a guess.
inline constexpr std::chrono::milliseconds kSuggestPause{500};

struct SuggestState {
  // The command layer's factory (none: no suggester in this session), the
  // sender it made and the model that sender asks; `gone` once a send failed:
  // nothing is asked any more.
  SuggestSenderFactory factory;
  SuggestSender sender;
  std::string sender_model;
  bool gone = false;

  std::uint32_t number = 0;  // raised by every request; older answers are dropped
  // A turn ended: the next pass asks for the next message (and a title).
  bool after_turn = false;
  // Tab asked now, for this line: the next pass asks without waiting for a
  // pause, unless the line changed since.
  bool forced = false;
  std::string forced_for;
  // The person paused typing: the line is asked for at this instant.
  std::optional<platform::MonoTime> pause_deadline;
  // The input line and cursor the pause deadline was set for.
  std::string seen_input;
  std::size_t seen_cursor = 0;
  // The line the last request was for.
  std::string asked_for;
  // The suggestion: a whole input line (what was typed and the guess after
  // it), and whether it was made for the empty line.
  std::string whole;
  bool for_empty = false;
};

}  // namespace vx::tui
