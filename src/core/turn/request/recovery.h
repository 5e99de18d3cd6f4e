// What the turn does with a request the provider refused before the turn
// gives up: the context window an overflow message names is remembered in the
// model catalogue, and attachments a provider would not take are replaced by
// their descriptions so the next request goes without them. Also the intake of
// one model reply into the history. All of it runs on the turn's thread; only
// the catalogue write runs on a detached thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "ai/message.h"
#include "ai/reply/reply.h"
#include "core/agent_session.h"
#include "core/turn/failure.h"

namespace vx::core {

// The line added to a failure whose attachments were taken out of the history.
inline constexpr std::string_view kAttachmentsReplacedHint =
    "the model has no sight, or the attachment was rejected: the attachments were replaced with "
    "a description; change the model or remove the attachment";

// The text names images, documents or media in some way (ASCII case ignored).
bool mentions_media(std::string_view text);

// Leading white space skipped, then digits with "," or "_" between them read as
// one count; none without a digit or beyond 64 bits.
std::optional<uint64_t> parse_count(std::string_view text);

// The context window an overflow failure names ("maximum context length is N",
// "N maximum context length", "... > N maximum"); none when it names none.
std::optional<uint64_t> window_named_in_failure(std::string_view failure_text);

// The step the turn takes with every failed request (step counted from 1):
// learns the window an overflow names (written to models.toml in the
// background when it is at least 1,000 and the session has a configuration
// directory; `window_written`, when given, is raised once that write ended),
// and strips the attachments a refusal may point at, telling the person in a
// notice. Answers the failure to end the turn with: the same one, or with the
// hint line added to its text when attachments were stripped. Never fails.
TurnFailure recover_from_rejection(AgentSession& s, TurnFailure failure, uint32_t step,
                                   std::shared_ptr<std::atomic<bool>> window_written = nullptr);

// Commits a model reply to the history: a reply cut by a cancel before it
// ended keeps only its text, server text and signed thinking; an empty reply
// is dropped. True when the committed reply holds a tool call.
bool drop_unfinished_items(AgentSession& s, ai::Message reply, ai::StopReason stop);

}  // namespace vx::core
