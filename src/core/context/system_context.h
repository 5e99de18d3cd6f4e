// The part of a session's system text that belongs to this person, this
// project and this machine: the rules files, the skills index and the
// environment block, composed once before the first request; and the skills
// index kept fresh between turns.
//
// Everything here runs on the thread that runs the session's turns; nothing is
// locked and nothing fails the session (unreadable files are skipped).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_session.h"

namespace vx::core {

// A modification time; nsec == kUnknownTime means it could not be read.
struct FileTime {
  int64_t sec = 0;
  uint32_t nsec = 0;
};
inline constexpr uint32_t kUnknownTime = 1'000'000'000;
bool same_time(const FileTime& a, const FileTime& b);

struct SkillEntry {
  std::string name;
  std::string description;
  std::string path;      // of its SKILL.md
  std::string dir_name;  // the skill's directory
  FileTime mtime;
};

struct SkillRoot {
  std::string path;
  std::vector<SkillEntry> entries;  // sorted by name
  FileTime mtime;
  bool project = false;
};

struct SkillIndexRow {
  std::string name;
  std::string description;
  std::string path;
};

struct SkillState {
  std::vector<SkillRoot> roots;
  std::vector<SkillIndexRow> rows;
  std::vector<uint8_t> project;  // parallel to rows
};

// Completes the session's system text on the first call (rules block at the
// request's offset, skills section, environment block). The tools a session
// offers are all listed by run setup, so later calls add none.
void assemble_context(AgentSession& s);

// Makes the session ready for assemble_context: the working directory, the
// request (skill roots under the configuration directory and the project's
// .vexmoor/skills, the person's rules in the configuration directory), the
// parts "your rules", "the project's rules" and "skills" (added when missing),
// and the hook itself. Run setup calls it once after the system text is
// composed; `rules_offset` is where the rules block goes.
void arm_system_context(AgentSession& s, std::string working_dir,
                        const std::optional<std::string>& config_dir, size_t rules_offset);

// Re-reads what changed on disk; true when the index was rebuilt.
bool refresh_skills(SkillState& state);

struct RulesTexts {
  std::string person;
  std::string project;
  std::optional<std::string> repo_root;
};
RulesTexts collect_rules_files(const std::optional<std::string>& person_dir,
                               const std::string& working_dir);

// AGENTS.md when it is a regular file, else CLAUDE.md, else none.
std::optional<std::string> find_rules_file(const std::string& dir);
// "# PATH\n\nCONTENT" per readable UTF-8 file, joined by blank lines; content
// past 32 KiB is cut with a note.
std::string read_rules_texts(const std::vector<std::string>& files);

// The nearest directory at or above `dir` holding a .git entry.
std::optional<std::string> find_repo_root(const std::string& dir);

std::vector<SkillEntry> scan_skill_root(const std::string& root);
SkillEntry read_skill_file(const std::string& path, std::string dir_name);
void rebuild_skill_index(SkillState& state);

struct FrontMatter {
  std::string_view front;
  std::optional<std::string_view> body;  // none without a closing line
  bool closed = false;
};
std::optional<FrontMatter> split_front_matter(std::string_view text);

// Each character below U+0020 or in U+007F..U+009F becomes one space.
std::string replace_control_chars(std::string_view text);
FileTime file_mtime(const std::string& path);

// The working directory's top-level names as the environment block lists them.
std::string directory_listing(const std::string& dir);
// The seven-line <env> block; `wall_ns` is the current time since 1970.
std::string environment_block(const std::string& working_dir,
                              const std::optional<std::string>& repo_root, int64_t wall_ns);

}  // namespace vx::core
