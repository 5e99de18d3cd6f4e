// Work-tree snapshots and the answer cache of workflow steps: a step whose answer was found
// under the same key (the step, and the id of the work tree it would see) is not run again,
// and an answer is kept only when the step changed no file. The snapshot leaves the person's
// repository untouched: a private index and a private object directory in the run's scratch
// directory, the repository's objects read only as alternates.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/effort.h"
#include "core/crew/subagent_types.h"
#include "core/workflow/file.h"

namespace vx::core::workflow {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// `git -C DIR ARGS` with provider secrets scrubbed and the repository's fsmonitor and hooks
// off; the output trimmed, or none when git did not start, failed or wrote invalid UTF-8.
// It never says why. Thread-safe.
[[nodiscard]] std::optional<std::string> git_output(const std::filesystem::path& dir,
                                                    const std::vector<std::string>& args,
                                                    const EnvPairs& env = {});

// The index of the repository of `dir` copied to `index` and brought up to the work tree
// with `git add -A` under that index (new objects go where `env` points git, else into the
// repository). False when git failed.
[[nodiscard]] bool seed_private_index(const std::filesystem::path& dir,
                                      const std::filesystem::path& index, EnvPairs env);

// The id of a git tree that records every file git does not ignore in the work tree of
// `dir`, tracked or not, with its content on disk now, less the files whose names say they
// hold secrets (`.env`, `*.pem`, keys), which stay out of the scratch store; the blobs it
// stores there are removed again with its index; none when `dir` is not in a git work
// tree or git fails. Nothing is created in `scratch` before git has answered. Thread-safe
// and safe across processes: every snapshot has an index file of its own.
[[nodiscard]] std::optional<std::string> snapshot_work_tree(const std::filesystem::path& dir,
                                                            const std::filesystem::path& scratch);

// "00000000000000ff" for 255.
[[nodiscard]] std::string cache_entry_name(uint64_t key);

// Writes the answer whole under its key (a reader sees no file or the whole answer); the
// directory is made private (0700) and the entry is readable by the owner only (answers may
// quote secrets). The error is a whole sentence.
[[nodiscard]] std::expected<void, std::string> save_cached_answer(
    const std::filesystem::path& cache, uint64_t key, std::string_view answer);
// The answer kept under the key; none when there is none or it is unreadable.
[[nodiscard]] std::optional<std::string> read_cached_answer(const std::filesystem::path& cache,
                                                            uint64_t key);

// What a step's cache key is made of.
struct StepCacheInput {
  std::string_view tree;  // the work tree's id
  StepKind kind = StepKind::Agent;
  std::string_view agent;                         // the step's agent type, "" for "general"
  const std::vector<AgentType>* types = nullptr;  // the run's agent types, when known
  std::string_view model;                         // the launch's model text
  std::string_view account;                       // the run's account text, "" when none
  ai::EffortLevel effort = ai::EffortLevel::None;
  std::string_view prompt;                           // expanded
  const std::vector<std::string>* inputs = nullptr;  // each items or pick options
};

// 64-bit FNV-1a over the texts in their order, each as its length (64-bit little-endian)
// and its bytes. Digits count: a changed number in the prompt is another key.
[[nodiscard]] uint64_t step_cache_key(const StepCacheInput& input);

}  // namespace vx::core::workflow
