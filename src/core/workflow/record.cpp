// Writing and reading the run record.
#include "core/workflow/record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/peer/record.h"
#include "core/workflow/check.h"
#include "platform/files.h"

namespace vx::core::workflow {
namespace {

// The most a run record is read for: the plan, each step's answer and the flow.
constexpr std::size_t kRunRecordBytes = std::size_t{64} << 20;

constexpr std::string_view kStateWords[] = {"waiting", "running", "done", "failed", "skipped"};

std::string_view state_word(StepState s) {
  return kStateWords[static_cast<size_t>(s)];
}

// Digits with one optional leading "+"; none when empty, another character or too large.
std::optional<uint64_t> read_count(std::string_view word, uint64_t most) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > most / 10 || d > most - n * 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The text does not end inside a multi-byte character.
bool ends_on_boundary(std::string_view text) {
  size_t cont = 0;
  size_t i = text.size();
  while (i > 0 && cont < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++cont;
  }
  if (i == 0) return cont == 0;
  const auto lead = static_cast<unsigned char>(text[i - 1]);
  const size_t want = lead < 0x80             ? 1
                      : (lead & 0xE0) == 0xC0 ? 2
                      : (lead & 0xF0) == 0xE0 ? 3
                      : (lead & 0xF8) == 0xF0 ? 4
                                              : 0;
  return want == 0 ? cont == 0 : want == cont + 1;
}

std::vector<std::string_view> split_spaces(std::string_view header) {
  std::vector<std::string_view> words;
  for (;;) {
    const size_t sp = header.find(' ');
    words.push_back(header.substr(0, sp));
    if (sp == std::string_view::npos) break;
    header.remove_prefix(sp + 1);
  }
  return words;
}

}  // namespace

void write_record_block(std::string& buffer, std::string_view header, std::string_view body) {
  buffer += header;
  buffer += fmt::format(" {}\n", body.size());
  buffer += body;
  buffer += '\n';
}

std::string write_run_record(const WorkflowPlan& plan, const std::vector<StepSlot>& states,
                             std::string_view task, const std::vector<uint32_t>& rounds) {
  std::string out(kRunRecordMagic);
  out += '\n';
  write_record_block(out, "task", task);
  write_record_block(out, "flow", write_workflow_file(plan));
  for (size_t i = 0; i < plan.steps.size() && i < states.size(); ++i) {
    const StepState s = states[i].state;
    const bool texted = s == StepState::Done || s == StepState::Failed;
    write_record_block(out,
                       fmt::format("step {} {} {}", plan.steps[i].id,
                                   i < rounds.size() ? rounds[i] : 0, state_word(s)),
                       texted ? std::string_view(states[i].text) : std::string_view());
  }
  return out;
}

std::optional<WorkflowRunRecord> parse_run_record(std::string_view bytes) {
  if (bytes.size() <= kRunRecordMagic.size() || !bytes.starts_with(kRunRecordMagic) ||
      bytes[kRunRecordMagic.size()] != '\n')
    return std::nullopt;
  bytes.remove_prefix(kRunRecordMagic.size() + 1);
  WorkflowRunRecord record;
  bool have_flow = false;
  size_t step_blocks = 0;
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    const std::vector<std::string_view> words = split_spaces(bytes.substr(0, nl));
    bytes.remove_prefix(nl + 1);
    const auto length = read_count(words.back(), bytes.size());
    if (!length || *length >= bytes.size() || bytes[*length] != '\n') return std::nullopt;
    const std::string_view body = bytes.substr(0, *length);
    if (!ends_on_boundary(body)) return std::nullopt;
    bytes.remove_prefix(*length + 1);
    if (words.size() == 2 && words[0] == "task") {
      record.task = body;
    } else if (words.size() == 2 && words[0] == "flow") {
      auto plan = check_workflow_plan(body, "workflow");
      if (!plan) return std::nullopt;
      record.plan = std::move(*plan);
      have_flow = true;
    } else if (words.size() == 5 && words[0] == "step") {
      if (!have_flow || step_blocks >= record.plan.steps.size() ||
          words[1] != record.plan.steps[step_blocks].id)
        return std::nullopt;
      const auto word = std::find(std::begin(kStateWords), std::end(kStateWords), words[3]);
      if (word == std::end(kStateWords)) return std::nullopt;
      StepSlot slot;
      slot.state = static_cast<StepState>(word - std::begin(kStateWords));
      if (slot.state == StepState::Done || slot.state == StepState::Failed) slot.text = body;
      record.states.push_back(std::move(slot));
      record.rounds.push_back(static_cast<uint32_t>(read_count(words[2], UINT32_MAX).value_or(0)));
      ++step_blocks;
    } else {
      return std::nullopt;
    }
  }
  if (!have_flow || step_blocks != record.plan.steps.size()) return std::nullopt;
  return record;
}

std::optional<WorkflowRunRecord> read_run_record(const std::filesystem::path& path) {
  auto bytes = platform::read_file_text(path, kRunRecordBytes);
  if (!bytes) return std::nullopt;
  return parse_run_record(*bytes);
}

std::filesystem::path run_record_path(const std::filesystem::path& journal,
                                      std::string_view label) {
  std::filesystem::path p = journal;
  p.replace_extension(fmt::format("{}.workflow", label));
  return p;
}

std::expected<void, std::string> save_run_record(const std::filesystem::path& path,
                                                 const WorkflowRunRecord& record) {
  const bool all_done = std::all_of(record.states.begin(), record.states.end(),
                                    [](const StepSlot& s) { return s.state == StepState::Done; });
  if (all_done) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return {};
  }
  const std::string bytes =
      write_run_record(record.plan, record.states, record.task, record.rounds);
  // A run may start before the session's first record, when the log's directory is not made yet.
  if (path.has_parent_path())
    if (auto made = make_private_dirs(path.parent_path()); !made)
      return std::unexpected(made.error());
  auto written = platform::write_atomically(path, bytes, true);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

std::optional<SavedRun> newest_unfinished_run(const std::filesystem::path& journal) {
  const std::string stem = journal.stem().string() + ".";
  std::error_code ec;
  std::optional<SavedRun> best;
  std::filesystem::file_time_type best_time;
  for (const auto& entry : std::filesystem::directory_iterator(journal.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(stem) || !name.ends_with(".workflow")) continue;
    auto record = read_run_record(entry.path());
    if (!record || std::all_of(record->states.begin(), record->states.end(),
                               [](const StepSlot& s) { return s.state == StepState::Done; }))
      continue;
    std::error_code tec;
    const auto when = entry.last_write_time(tec);
    if (tec) continue;
    if (!best || when > best_time) {
      best_time = when;
      best = SavedRun{entry.path(), std::move(*record)};
    }
  }
  return best;
}

}  // namespace vx::core::workflow
