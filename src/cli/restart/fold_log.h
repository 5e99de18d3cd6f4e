// A fold written into the run's session log: the log is brought up to date
// before the fold, then the compact record (summary, kept messages and the
// standing state) is appended durably before the session's history changes.
#pragma once

#include "core/agent_session.h"
#include "core/turn/compaction.h"
#include "core/session/recorder.h"

namespace vx::cli {

// Not thread-safe: used on the run's thread while a fold runs.
class LogFoldRecorder final : public core::FoldRecorder {
 public:
  LogFoldRecorder(core::session::SessionRecorder& recorder, const core::AgentSession& session)
      : r_(recorder), s_(session) {}

  std::expected<void, std::string> check_history_loaded() override;
  std::expected<void, std::string> sync_history(std::span<const ai::Message> history) override;
  std::expected<void, std::string> append_compact(std::string_view summary,
                                                  std::span<const ai::Message> kept) override;
  std::expected<void, std::string> queue_request_record(const core::TurnEvent& event) override;

 private:
  core::session::SessionRecorder& r_;
  const core::AgentSession& s_;
};

}  // namespace vx::cli
