// The crew registry's lists and the wording of its notes.
#include "core/crew/crew.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/peer/note_text.h"
#include "platform/text/unicode_space.h"

namespace vx::core {

namespace {

constexpr std::string_view kNoteOpen = "<note from=\"vexmoor\">";
constexpr std::string_view kNoteClose = "</note>";
constexpr std::string_view kStoppedWords =
    " was stopped by the person; do not start it again unless they ask";

bool remove_name(std::vector<std::string>& list, std::string_view name) {
  auto it = std::find(list.begin(), list.end(), name);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

std::shared_ptr<CrewRegistry> new_crew(std::optional<uint32_t> task_lanes,
                                       std::optional<uint32_t> task_minutes) {
  auto crew = std::make_shared<CrewRegistry>();
  set_crew_limits(*crew, task_lanes, task_minutes);
  return crew;
}

void set_crew_limits(CrewRegistry& crew, std::optional<uint32_t> task_lanes,
                     std::optional<uint32_t> task_minutes) {
  crew.max_running.store(task_lanes ? std::clamp<uint32_t>(*task_lanes, 1, 8) : 4);
  crew.run_time_limit.store(
      task_minutes ? uint64_t{std::clamp<uint32_t>(*task_minutes, 1, 120)} * 60 : 3600);
}

void set_crew_idle(CrewRegistry& crew, std::optional<uint32_t> subagent_idle) {
  crew.idle_seconds.store(subagent_idle.value_or(300));
}

void crew_send_if_listening(CrewRegistry& crew, const CrewMessage& message) {
  std::lock_guard lock(crew.listener_mu);
  if (crew.listener) crew.listener(message);
}

void mark_subagent_stopped(CrewRegistry& crew, std::string_view name) {
  std::lock_guard lock(crew.stopped_mu);
  if (std::find(crew.stopped.begin(), crew.stopped.end(), name) == crew.stopped.end())
    crew.stopped.emplace_back(name);
}

bool is_subagent_stopped(CrewRegistry& crew, std::string_view name) {
  std::lock_guard lock(crew.stopped_mu);
  return std::find(crew.stopped.begin(), crew.stopped.end(), name) != crew.stopped.end();
}

void queue_letter_for_subagent(CrewRegistry& crew, std::string_view name, std::string text) {
  std::lock_guard lock(crew.letters_mu);
  crew.letters.emplace_back(std::string(name), std::move(text));
  crew.letter_count.store(crew.letters.size());
}

std::vector<std::string> crew_take_queued_for(CrewRegistry& crew, std::string_view name) {
  std::vector<std::string> out;
  if (crew.letter_count.load() == 0) return out;
  std::lock_guard lock(crew.letters_mu);
  std::erase_if(crew.letters, [&](auto& letter) {
    if (letter.first != name) return false;
    out.push_back(std::move(letter.second));
    return true;
  });
  crew.letter_count.store(crew.letters.size());
  return out;
}

void set_subagent_number(CrewRegistry& crew, std::string_view name, uint64_t number) {
  std::lock_guard lock(crew.numbers_mu);
  std::erase_if(crew.numbers, [&](const auto& entry) { return entry.first == name; });
  crew.numbers.emplace_back(std::string(name), number);
}

std::optional<uint64_t> subagent_number(CrewRegistry& crew, std::string_view name) {
  std::lock_guard lock(crew.numbers_mu);
  for (const auto& [n, number] : crew.numbers)
    if (n == name) return number;
  return std::nullopt;
}

std::string subagent_label(CrewRegistry& crew, std::string_view name,
                           std::string_view description) {
  std::string label = "subagent ";
  if (auto number = subagent_number(crew, name))
    label += fmt::format("{}", *number);
  else
    label += name;
  const std::string_view shown = platform::trim_unicode_space_lenient(description);
  if (!shown.empty()) label += fmt::format(" ({})", shown);
  return label;
}

std::string build_background_note(CrewRegistry& crew, std::string_view name,
                                  std::string_view description) {
  std::string label = subagent_label(crew, name, description);
  std::string note =
      label +
      " keeps working in the background; its answer will come as a note from vexmoor \xE2\x80\x94 "
      "do not wait for it and do not start it again";
  std::lock_guard lock(crew.background_mu);
  crew.background.emplace_back(std::string(name), std::move(label));
  return note;
}

std::string word_subagent_stop(std::string_view label, bool failed, std::string_view text) {
  std::string note(kNoteOpen);
  note += label;
  if (failed && text == kStoppedByPerson) {
    note += kStoppedWords;
  } else {
    note += failed ? " failed: " : " finished: ";
    if (text != kStoppedByPerson) {
      // The answer is the subagent model's text: it must neither end its own
      // block nor pass for a note of the harness.
      std::string answer;
      break_tags(text, "subagent_answer", answer);
      note += "<subagent_answer>\n";
      break_tags(answer, "note", note);
      note += "\n</subagent_answer>";
    }
  }
  note += kNoteClose;
  return note;
}

bool is_subagent_end_note(std::string_view text) {
  if (text.size() < 21 || !text.starts_with(kNoteOpen) || !text.ends_with(kNoteClose)) return false;
  if (text.find("subagent ") == std::string_view::npos) return false;
  return text.find(" finished: ") != std::string_view::npos ||
         text.find(" failed: ") != std::string_view::npos ||
         text.find(kStoppedWords) != std::string_view::npos;
}

void crew_forget_names(CrewRegistry& crew, const std::function<bool(std::string_view)>& forget) {
  {
    std::lock_guard lock(crew.stopped_mu);
    std::erase_if(crew.stopped, [&](const std::string& n) { return forget(n); });
  }
  {
    std::lock_guard lock(crew.letters_mu);
    std::erase_if(crew.letters, [&](const auto& l) { return forget(l.first); });
    crew.letter_count.store(crew.letters.size());
  }
  std::lock_guard lock(crew.numbers_mu);
  std::erase_if(crew.numbers, [&](const auto& e) { return forget(e.first); });
}

void crew_record_result(CrewRegistry& crew, std::string_view name, bool failed,
                        std::string_view text) {
  {
    std::lock_guard notes(crew.notes_mu);
    std::optional<std::string> label;
    {
      std::lock_guard lock(crew.background_mu);
      auto it = std::find_if(crew.background.begin(), crew.background.end(),
                             [&](const auto& b) { return b.first == name; });
      if (it != crew.background.end()) {
        label = std::move(it->second);
        crew.background.erase(it);
      }
    }
    if (!label) label = subagent_label(crew, name, {});
    crew_forget_names(crew, [name](std::string_view n) { return n == name; });
    if (crew.closing.load()) return;
    bool suppressed = false;
    {
      std::lock_guard lock(crew.suppressed_mu);
      suppressed = remove_name(crew.suppressed, name);
    }
    if (!suppressed) {
      crew.end_notes.push_back(
          {std::string(name), *label, word_subagent_stop(*label, failed, text)});
      crew.note_count.store(crew.end_notes.size());
    }
  }
  CrewMessage m;
  m.kind = CrewMessage::Kind::Finished;
  m.name = std::string(name);
  m.text = std::string(text);
  m.failed = failed;
  crew_send_if_listening(crew, m);
}

std::vector<std::string> crew_background_names(CrewRegistry& crew) {
  std::lock_guard lock(crew.background_mu);
  std::vector<std::string> names;
  names.reserve(crew.background.size());
  for (const auto& b : crew.background) names.push_back(b.first);
  return names;
}

void crew_stop_all_background(CrewRegistry& crew) {
  std::lock_guard notes(crew.notes_mu);
  const std::vector<std::string> names = crew_background_names(crew);
  for (const std::string& n : names) mark_subagent_stopped(crew, n);
  {
    std::lock_guard lock(crew.suppressed_mu);
    crew.suppressed.insert(crew.suppressed.end(), names.begin(), names.end());
  }
  crew.end_notes.clear();
  crew.note_count.store(0);
}

std::optional<std::string> take_crew_end_notes(CrewRegistry& crew) {
  if (crew.note_count.load() == 0) return std::nullopt;
  std::vector<CrewEndNote> taken;
  {
    std::lock_guard lock(crew.notes_mu);
    taken.swap(crew.end_notes);
    crew.note_count.store(0);
  }
  if (taken.empty()) return std::nullopt;
  std::string joined;
  for (const CrewEndNote& n : taken) {
    if (!joined.empty()) joined += "\n\n";
    joined += n.note;
  }
  return joined;
}

void crew_begin_batch(CrewRegistry& crew, std::vector<std::string> names) {
  std::lock_guard lock(crew.batch_mu);
  crew.batch_names = std::move(names);
}

void crew_end_batch(CrewRegistry& crew) {
  crew.let_go.store(false);
  std::vector<std::string> batch;
  {
    std::lock_guard lock(crew.batch_mu);
    batch.swap(crew.batch_names);
  }
  const std::vector<std::string> background = crew_background_names(crew);
  crew_forget_names(crew, [&](std::string_view n) {
    return std::find(batch.begin(), batch.end(), n) != batch.end() &&
           std::find(background.begin(), background.end(), n) == background.end();
  });
}

}  // namespace vx::core
