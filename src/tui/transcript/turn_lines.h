// What a turn spent and the lines its end writes from it: the usage line
// (models, time, tokens, speed, money, local time), and the rows of a wait
// for a provider's limit or the network, inside the turn or after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/effort.h"
#include "ai/money/usage.h"
#include "core/session/signature.h"
#include "platform/clock.h"
#include "tui/transcript/turn_spend.h"

namespace vx::core {
struct TurnEvent;
}

namespace vx::tui {

struct App;

// The usage line's text. `tps` is left out when absent; wider than `width`
// columns, the short signature form stands instead; `local_seconds` (the
// local wall time, seconds since 1970) adds " · HH:MM DD.MM" after either.
[[nodiscard]] std::string usage_line_text(const core::session::Signature& sig,
                                          std::optional<std::uint64_t> tps, std::size_t width,
                                          std::optional<std::int64_t> local_seconds);

// Tokens a second, rounded half away from zero; none below 0.1 s of writing
// or without tokens.
[[nodiscard]] std::optional<std::uint64_t> speed_figure(std::uint64_t tokens,
                                                        std::chrono::nanoseconds writing);

// A streamed piece of the answer or of the thinking arrived.
void note_writing(App& app, platform::MonoTime now);
// A step ended with this usage.
void note_step_spend(App& app, const ai::Usage& usage, platform::MonoTime now);
// The worker moved the turn to another model on its own; called before the
// App takes the new model.
void note_fallback_model(App& app, const std::string& model);

// Writes the usage line of the turn that ends now when it spent tokens or
// money, and empties the turn's spend. `clean`: not interrupted, not failed
// (the speed figure shows only then). True when a line was written.
bool push_usage_line(App& app, platform::MonoTime now, bool clean);

// "↻ limit resets in …" for a wait of the given seconds, and the network's
// row, translated.
// The working line's words while a turn waits for the provider: offline, or
// at a usage limit (the line adds the time left).
inline constexpr std::string_view kOfflineWaitLabel = "offline, waiting (Esc cancels)";
inline constexpr std::string_view kLimitWaitLabel = "limit, resets in";
[[nodiscard]] std::string limit_wait_text(std::uint64_t seconds);
[[nodiscard]] std::string network_wait_text();

// The turn waits inside itself (a Wait event): a provider's limit or a lost
// network gets its row in the transcript, the working line says why.
void show_turn_wait(App& app, const core::TurnEvent& event, platform::MonoTime now);

}  // namespace vx::tui
