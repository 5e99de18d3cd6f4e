// Saving goes through the one atomic writer, whose temporary names carry a counter, so two
// saves of one process never share a temporary file.
#include "tui/workflow/files.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/workflow/check.h"
#include "platform/files.h"
#include "platform/text/utf8.h"

namespace vx::tui {
namespace {

namespace wf = core::workflow;

std::string file_stem_of(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!kept) c = '-';
  }
  if (std::all_of(out.begin(), out.end(), [](char c) { return c == '-'; })) out = "workflow";
  return out;
}

// The first four words of the task, each cut to its ASCII letters (lower-cased) and digits.
std::string name_from_task(std::string_view task) {
  std::vector<std::string> pieces;
  size_t words = 0;
  size_t i = 0;
  while (words < 4 && i < task.size()) {
    while (i < task.size() && (task[i] == ' ' || (task[i] >= '\t' && task[i] <= '\r'))) ++i;
    if (i >= task.size()) break;
    std::string piece;
    while (i < task.size() && !(task[i] == ' ' || (task[i] >= '\t' && task[i] <= '\r'))) {
      char c = task[i++];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) piece += c;
    }
    ++words;
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) out += '-';
    out += p;
  }
  return out.empty() ? std::string("workflow") : out;
}

std::vector<std::string> step_ids(const wf::WorkflowPlan& plan) {
  std::vector<std::string> ids;
  for (const auto& s : plan.steps) ids.push_back(s.id);
  return ids;
}

}  // namespace

std::filesystem::path workflow_file_path(const std::filesystem::path& project,
                                         std::string_view name) {
  return project / ".vexmoor" / "workflows" / (file_stem_of(name) + ".md");
}

std::vector<std::string> list_workflow_files(const std::filesystem::path& project) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(project / ".vexmoor" / "workflows", ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string file = it->path().filename().string();
    if (file.size() < 3 || !file.ends_with(".md") || !platform::utf8_is_valid(file)) continue;
    const std::string stem = file.substr(0, file.size() - 3);
    if (file_stem_of(stem) + ".md" != file) continue;
    names.push_back(stem);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<std::filesystem::path, std::string> save_workflow_file(
    const std::filesystem::path& project, wf::WorkflowPlan plan, std::string_view task) {
  if (plan.steps.empty()) return std::unexpected("the workflow has no steps yet");
  const bool named = !plan.name.empty();
  if (!named) plan.name = name_from_task(task);
  const std::filesystem::path first = workflow_file_path(project, plan.name);
  std::error_code ec;
  std::filesystem::create_directories(first.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", first.parent_path().string(), ec.message()));
  std::filesystem::path target = first;
  const std::string stem = first.stem().string();
  for (unsigned counter = 2;; ++counter) {
    std::error_code look;
    const auto status = std::filesystem::symlink_status(target, look);
    if (look || !std::filesystem::exists(status)) break;
    // A named plan takes the place of its own earlier file: the same name and step ids.
    if (named) {
      auto text = platform::read_file_text(target, wf::kWorkflowFileBytes);
      if (text) {
        auto old = wf::check_workflow_plan(*text, plan.name);
        if (old && old->name == plan.name && step_ids(*old) == step_ids(plan)) break;
      }
    }
    target = first.parent_path() / fmt::format("{}-{}.md", stem, counter);
  }
  if (auto written = platform::write_atomically(target, wf::write_workflow_file(plan), false);
      !written)
    return std::unexpected(written.error().message);
  return target;
}

}  // namespace vx::tui
