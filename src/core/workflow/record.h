// The run record: a workflow run's plan, task and step states kept in a small file beside the
// session journal, so that a run cut off (the program ended, the session was left) can be
// walked on from where it stood. Bodies are taken by length, so answers come back exactly.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/workflow/file.h"
#include "core/workflow/graph.h"

namespace vx::core::workflow {

struct WorkflowRunRecord {
  WorkflowPlan plan;
  std::string task;
  std::vector<StepSlot> states;  // state and text only, in step order
  std::vector<uint32_t> rounds;  // in step order
};

inline constexpr std::string_view kRunRecordMagic = "vexmoor-workflow-run 1";

// Appends "HEADER LEN\nBODY\n".
void write_record_block(std::string& buffer, std::string_view header, std::string_view body);

// The whole file; a step block for each index below both the steps and the states, a step
// with no entry in `rounds` at round 0.
[[nodiscard]] std::string write_run_record(const WorkflowPlan& plan,
                                           const std::vector<StepSlot>& states,
                                           std::string_view task,
                                           const std::vector<uint32_t>& rounds);

// None unless the bytes are a whole, valid record; no reason is given.
[[nodiscard]] std::optional<WorkflowRunRecord> parse_run_record(std::string_view bytes);
[[nodiscard]] std::optional<WorkflowRunRecord> read_run_record(const std::filesystem::path& path);

// The record of run `label` beside the journal: 123.jsonl gives 123.wf1.workflow. The run's
// label keeps two runs of one session from writing, or removing, each other's record.
[[nodiscard]] std::filesystem::path run_record_path(const std::filesystem::path& journal,
                                                    std::string_view label);

// Written whole, readable by the owner only (answers may quote secrets); an all-done run
// removes its record instead. The error is a whole sentence.
[[nodiscard]] std::expected<void, std::string> save_run_record(const std::filesystem::path& path,
                                                               const WorkflowRunRecord& record);

// The newest record beside the journal that a run can walk on (readable, some step not
// done), with its path.
struct SavedRun {
  std::filesystem::path path;
  WorkflowRunRecord record;
};
[[nodiscard]] std::optional<SavedRun> newest_unfinished_run(const std::filesystem::path& journal);

}  // namespace vx::core::workflow
