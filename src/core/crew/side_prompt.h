// Short texts asked of a side model beside the agent's turns (a commit
// message, a pull-request text, the guess of the person's next message): the
// one-shot request they all use, and the prompt of the next-message guess,
// whose tagged blocks the quoted material cannot close early. The request
// blocks the calling thread; call it from a background thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/backend.h"
#include "ai/effort.h"
#include "ai/dialects/request.h"
#include "ai/dialects/wire.h"

namespace vx::core {

inline constexpr std::string_view kChoiceNotText =
    "this provider answers with a choice, not with text";

// The prompt of the next-message guess: the aim, the person's earlier
// messages (oldest first; the last 12 are used), the last task and the recent
// transcript in their tagged blocks, each cut to its size, then what the person
// has typed so far in the "<typed>" block, which is always present.
std::string next_message_prompt(std::string_view typed, std::span<const std::string> earlier,
                                std::string_view recent, std::string_view aim,
                                std::string_view last_task);

// Sends a finished body and collects the answer under the time limit: the
// reply's text and server-text items joined, or the failure text.
[[nodiscard]] std::expected<std::string, std::string> send_side_request(ai::ModelBackend& backend,
                                                                        ai::Wire wire,
                                                                        std::string_view body,
                                                                        uint32_t seconds);

// The model a side request goes to and the effort asked of it.
struct SideModelChoice {
  std::string account;
  std::string model;
  ai::EffortLevel effort = ai::EffortLevel::Off;
};

// One request without tools: the effort fitted to what the model accepts, the
// output limit for effort on or off, the prompt as the only user message and
// the prefill the answer continues (when given). Nothing is retried.
[[nodiscard]] std::expected<std::string, std::string> ask_side_model(
    ai::ModelBackend& backend, const SideModelChoice& choice, std::string_view system,
    std::string_view prompt, uint32_t limit_effort_off, uint32_t limit_effort_on, uint32_t seconds,
    std::optional<std::string_view> prefill = std::nullopt);

}  // namespace vx::core
