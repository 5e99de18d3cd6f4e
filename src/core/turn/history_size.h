// The byte estimates of history items that compaction and the clearing of old
// tool results work with: lengths and image sizes only, nothing tokenised.
#pragma once

#include <cstdint>
#include <span>

#include "ai/message.h"

namespace vx::core {

uint64_t item_estimate(const ai::ContentItem& item);
uint64_t message_estimate(const ai::Message& m);
uint64_t history_estimate(std::span<const ai::Message> messages);

}  // namespace vx::core
