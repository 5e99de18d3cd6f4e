// Putting text into the history while a turn runs: what the person queued
// (with its attachments), and keeping the conversation's attachments within
// what the model and the session allow.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/dialects/wire.h"
#include "ai/message.h"
#include "core/attach.h"
#include "core/turn/event.h"

namespace vx::core {

struct AgentSession;

// The attachments of the messages the person queued, one entry per queued
// text in the same order (an entry may be empty). Filled by the front end;
// guarded by its mutex, which is only ever taken while the turn queue's
// mutex is held: a text and its entry are added, taken back and drained
// together.
struct QueuedAttachments {
  std::mutex mu;
  std::vector<std::vector<Attachment>> entries;  // guarded by mu
};

// Moves what the person queued during the turn into the history, with its
// attachments, sending "steered" for each message kept: appended to the last
// message when that is the person's, else as a new user message. Problems
// with attachments become notices.
// True when anything was added.
bool drain_turn_queue(AgentSession& s, const TurnEventSink& sink);

// None when the model takes this kind of attachment, else the refusal.
[[nodiscard]] std::optional<std::string> check_model_takes_media(std::string_view model,
                                                                 bool takes_media, ai::Wire wire,
                                                                 ai::MediaKind kind);

// None when the image and document items (with data) of the list are within
// the limits, else the text to show.
[[nodiscard]] std::optional<std::string> check_attachment_budget(
    const std::vector<ai::ContentItem>& items, uint32_t count_limit, uint64_t byte_limit);

// Keeps the newest attachments of the history within the limits of one
// message; older ones lose their data (the model sees a description) and
// each gets a notice.
void check_attachment_limits(AgentSession& s);

}  // namespace vx::core
