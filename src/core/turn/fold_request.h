// The summary request of a fold and every check on its answer: the copy of
// the history a compactor reads, the request in the compactor's dialect, the
// bounded streamed reply, the six-section summary check, the spend record of
// the request, and the pricing of a usage that the spend accounting shares.
// Everything runs on the caller's thread; the session's history is only read.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.h"
#include "ai/message.h"
#include "ai/money/usage.h"
#include "core/agent_session.h"
#include "core/turn/fold_writer.h"
#include "core/turn/event.h"

namespace vx::core {

struct ModelCatalogInfo;

inline constexpr std::string_view kFoldCompleteMarker = "<!-- compact:complete -->";
inline constexpr size_t kFoldSummaryLimit = 32768;
inline constexpr uint32_t kFoldOutputCeiling = 4096;

// The summary's body without its completion marker, or the first failed
// check in words ("summary is incomplete", "summary has a preamble", ...).
[[nodiscard]] std::expected<std::string, std::string> check_fold_summary(std::string_view text);

// The plain text items of a reply joined with nothing between.
std::string join_text_items(std::span<const ai::ContentItem> items);

// Thinking goes, server text becomes plain text, messages left empty go.
void strip_thinking_items(std::vector<ai::Message>& history);

// The history as a compactor other than the session's model reads it: no
// thinking, and tool calls and results turned into recorded-call texts.
std::vector<ai::Message> history_for_other_compactor(std::span<const ai::Message> history);

// The cost of a usage in the catalogue's money unit, or none when the model
// has no prices. Anthropic and Kimi accounts pay a quarter more for cache
// writes; every sum saturates.
std::optional<uint64_t> price_usage(const ModelCatalogInfo* entry, std::string_view account,
                                    const ai::Usage& usage);

// One summary request: sends the fold-start event, asks the compactor over
// its backend, checks the answer, and always (unless the session was already
// cancelled) sends the fold's usage and spend record before it returns the
// summary body or the failure text. `model` and `account` name the compactor.
[[nodiscard]] std::expected<std::string, std::string> fold_summary_request(
    AgentSession& s, ai::AuxModelBackend& backend, std::span<const ai::Message> history,
    std::string_view instruction, std::string_view model, std::string_view account, bool trimmed,
    const TurnEventSink& sink);

// A compactor reached over a model backend, for the fold driver. The backend
// is borrowed, or owned when handed over.
class BackendFoldWriter final : public FoldWriter {
 public:
  BackendFoldWriter(ai::AuxModelBackend& backend, std::string model, std::string account)
      : backend_(&backend), model_(std::move(model)), account_(std::move(account)) {}
  BackendFoldWriter(std::unique_ptr<ai::AuxModelBackend> owned, std::string model,
                    std::string account)
      : owned_(std::move(owned)),
        backend_(owned_.get()),
        model_(std::move(model)),
        account_(std::move(account)) {}

  std::string model_name() const override { return model_; }
  std::string account_name() const override { return account_; }
  std::expected<std::string, std::string> summarize(AgentSession& s,
                                                    std::span<const ai::Message> messages,
                                                    std::string_view instruction, bool trimmed,
                                                    const TurnEventSink& sink) override;

 private:
  std::unique_ptr<ai::AuxModelBackend> owned_;
  ai::AuxModelBackend* backend_;
  std::string model_;
  std::string account_;
};

}  // namespace vx::core
