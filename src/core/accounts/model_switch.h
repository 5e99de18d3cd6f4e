// Moving a running session to another model choice NAME@account: the backend
// is rebuilt for the choice, then the session's thinking effort is settled for
// the new model. Antigravity names the effort inside the model name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ai/effort.h"
#include "core/accounts/account.h"

namespace vx::core {

// What rebuild_backend reports, and the switch passes on.
struct SwitchReport {
  std::string model;
  std::string account;
  ai::EffortLevel effort = ai::EffortLevel::None;
};

// What the switch needs of the live session: its names, traits and effort, and
// the rebuild of its backend with the run's factory and configuration
// directory. The turn loop's session implements it.
class ModelSwitchSession {
 public:
  virtual ~ModelSwitchSession() = default;
  virtual std::string account_name() const = 0;
  virtual std::string model_name() const = 0;
  // The session's model-traits flags, 0 when none are known yet.
  virtual uint64_t traits_flags() const = 0;
  // The flags resolved for the session's current account and model.
  virtual uint64_t resolved_traits_flags() const = 0;
  virtual void set_effort(ai::EffortLevel level) = 0;
  // Replaces the backend for the choice; fails before it replaces anything.
  [[nodiscard]] virtual std::expected<SwitchReport, std::string> rebuild_backend(
      const ModelChoice& choice) = 0;
};

// The switched report, or a text for the person ("the model was not changed
// to CHOICE: WHY").
[[nodiscard]] std::expected<SwitchReport, std::string> switch_session_model(
    ModelSwitchSession& session, const ModelChoice& choice,
    std::span<const std::pair<std::string, ai::EffortLevel>> remembered);

// The body of a thread that settles the Claude model list of one configuration directory and
// account from the account's models cache (a list already there stays), then calls
// `send_card`, which builds the model card and hands it to the interface, dropping it when
// the interface has gone.
void model_card_thread(const std::filesystem::path& dir, const std::string& account,
                       const std::function<void()>& send_card);

}  // namespace vx::core
