// What the server owns for its life: the session, its backend and the link to the
// account store. A data header that the server's parts read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.h"
#include "core/accounts/account.h"
#include "core/agent_session.h"
#include "core/limits/limits_switch.h"
#include "core/session/goal_record.h"

namespace vx::platform {
class EnvLookup;
}

namespace vx::rpc {

// The link to the account store that switching models needs; the command
// layer implements it.
class AccountLink {
 public:
  virtual ~AccountLink() = default;
  struct Rebuilt {
    std::unique_ptr<ai::BackendRecord> backend;
    std::string endpoint;  // the address the new backend speaks to
  };
  // Opens a backend for the choice and, on success only, moves the session's
  // model, account and effort to it. `config_dir` is the run's configuration
  // directory, when there is one.
  [[nodiscard]] virtual std::expected<Rebuilt, std::string> rebuild_backend(
      core::AgentSession& session, const core::ModelChoice& choice,
      const std::optional<std::string>& config_dir) = 0;
};

// Everything the server owns for its life.
struct RpcRun {
  core::AgentSession* session = nullptr;
  std::unique_ptr<ai::BackendRecord> backend;  // none: `no_backend` says why
  std::string no_backend;
  std::shared_ptr<AccountLink> accounts;  // none: switching models is refused
  std::optional<std::string> config_dir;  // when the environment gives none
  bool questions = false;                 // --questions: a person answers the client
  // What the run says at its start (the settings file's problems, a level the model does not
  // take, keys a wildcard held back): one `note` notification each, before the first request.
  std::vector<std::string> start_notes;
  std::optional<core::session::GoalState> goal;
  const platform::EnvLookup* env = nullptr;  // the process's when null
  // Moves the session along the run's limits switch and fallback chain after
  // a usage limit in a turn (a prompt's or a goal's), telling the person
  // through `notify`; true when it moved and the turn is to run again. None:
  // a usage limit fails the prompt and pauses the goal.
  std::function<bool(core::AgentSession&, const core::LimitFailure&,
                     const std::function<void(std::string_view)>& notify)>
      usage_limit;
  // The server's own folds after a turn: how many, and whether another may
  // run (off after the second, or after a fold that folded nothing).
  uint32_t compactions = 0;
  bool auto_compact = true;
};

}  // namespace vx::rpc
