// `/ship`'s run as the App holds it between turns: its steps, where it
// stands, the pull request it knows and the drafting contexts the repository
// worker gathered; and the model draft it asks for.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/git/prepare.h"

namespace vx::tui {

enum class ShipKind : std::uint8_t {
  Branch = 0,
  Commit = 1,
  Push = 2,
  Pr = 3,
  Checks = 4,
  Merge = 5,
  Deploy = 6
};
enum class ShipStepState : std::uint8_t {
  Waiting = 0,
  Running = 1,
  Done = 2,
  Nothing = 3,
  Failed = 4
};

struct ShipStep {
  ShipKind kind = ShipKind::Branch;
  ShipStepState state = ShipStepState::Waiting;
  std::string text;
};

// Where a `/ship` stands; the numbers are its states.
enum class ShipPhase : std::uint8_t {
  Plan = 0,        // a plan was asked of the repository worker
  Drafting = 1,    // a model drafts the commit message or the pull request
  HandedOver = 2,  // an action waits: the person's confirmation, or its sending
  Running = 3,     // the worker runs the action
  Between = 4,     // between steps
  Checks = 5,      // waiting for the pull request and its checks
  Deploying = 6,   // the deploy line runs as a `!` command
  Naming = 7       // the repository worker looks for a free name for the branch
};

// What a model drafts from: the model ("NAME@account"), the three blocks
// about the session, the worker's drafting input, and the number the answer
// comes back with.
struct DraftRequest {
  std::string model;
  std::string talk_recap;
  std::string work_state;
  std::string turn_state;
  std::string input;
  bool is_pull_request = false;
  std::uint32_t sequence = 0;
};

struct ShipRun {
  std::vector<ShipStep> steps;
  std::string request;  // the person's last message in this session when it began
  ShipPhase phase = ShipPhase::Between;
  bool has_pr = false;  // the branch had a pull request when it began, or got one since
  std::uint32_t pr = 0;
  bool no_ci = false;
  std::uint8_t waits = 0;   // GitHub's answers without a pull request or its checks
  std::uint32_t draft = 0;  // the draft's sequence number it waits for
  bool watching = false;    // it asked the GitHub reader to watch the checks
  std::optional<core::git::CommitDraft> commit;
  std::optional<core::git::PullRequestDraft> pull;
};

// Starts the model's draft in the background; its answer comes back as an
// errand's result of kind `kShipDraftErrand` carrying the sequence number.
// The error is a sentence.
using DraftStarter = std::function<std::expected<void, std::string>(DraftRequest)>;

// `/ship` typed, waiting for the status it asked for: the working files are
// not watched, so the one held may not know of an edit made elsewhere.
struct ShipAsked {
  bool no_ci = false;
  bool no_deploy = false;
  std::uint64_t ticket = 0;  // the status answer's
};

struct ShipState {
  std::optional<ShipRun> run;  // present while `/ship` runs
  std::optional<ShipAsked> asked;
  std::uint64_t status_tickets = 0;  // the last ticket given
  std::uint32_t drafts = 0;          // the last draft's number
  DraftStarter start_draft;          // none: no model drafts here
  // The files this session's own edits and writes touched, as the tools
  // named them, first touch first: a commit of scope "session" takes these.
  std::vector<std::string> changed_paths;
};

// The errand kind of a draft's answer.
inline constexpr std::uint8_t kShipDraftErrand = 40;

}  // namespace vx::tui
