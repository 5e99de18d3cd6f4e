// What the interface keeps of the git window worker: the requests' channel,
// the worktree move under way and the window's record (tui/git/link.h applies
// the worker's answers).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/git/panel.h"
#include "tui/git/window_state.h"
#include "tui/main/sidebar_state.h"

namespace vx::tui {

// A move into a worktree, carried out by a restart in its directory once
// nothing in the session is busy.
struct WorktreeMove {
  std::string path;
  std::string request;  // the prompt to start there; may be empty
  std::string note;     // said after the move; may be empty
  bool fresh = false;   // a new conversation there (/new's moves)
};

// A comment on a pull request or a reply to a review thread being written in
// the input line: Enter posts the line as its body, Esc drops it.
struct GitComposer {
  core::git::GitAction action;  // a comment or a reply, its body still empty
  std::vector<std::pair<std::string, StyleSlot>> lines;
};

// An action of the window or /ship waiting for the session's permission check.
struct CheckedGitAction {
  core::git::GitAction action;
  bool ship = false;  // /ship's step: a refusal ends its run
};

struct GitLink {
  std::shared_ptr<core::git::GitPanelRequests> requests;
  std::optional<std::string> pending_worktree_request;  // /wt's prompt until the answer
  std::optional<WorktreeMove> pending_move;
  GitWindow window = {};
  // The branch's pull request as the GitHub reader last answered it; kept
  // here so that a status answer arriving after it does not lose it.
  std::optional<Pull> pr;
  // /new's move asked of the worker (its mode) until the answer.
  std::optional<std::uint8_t> move_marker;
  // /optimize's report so far, shown again with the worker's worktrees.
  std::optional<std::string> pending_optimize;
  // The last sign-in failure of gh shown, so that it is shown once.
  std::string gh_failure_shown;
  std::optional<GitComposer> composer;
  // The actions at the permission check, by the ticket the verdict gives back.
  std::map<std::uint64_t, CheckedGitAction> checking;
  std::uint64_t next_ticket = 1;
  // An action's refusal or failure is the transcript's last word on the window's actions: the
  // next action that succeeds says so there too, or the old word would stand for it.
  bool failure_standing = false;
  // Whether a GitHub reader with gh serves the actions of GitHub; the session's watch
  // says so at start.
  bool github = true;
};

}  // namespace vx::tui
