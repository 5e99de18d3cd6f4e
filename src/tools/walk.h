// The project walk: every search over the project's files goes through it.
// It reads the gitignore rules (the .gitignore files in and below the root,
// those of the directories between the repository's top and the root, and
// info/exclude, also for linked worktrees) and yields files depth first in
// byte order, never following links and never entering .git, .svn or .hg.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::tools {

struct WalkEntry {
  std::string full_path;
  std::string relative_path;
  bool directory = false;
  // A regular file when listed (a pipe or a device is listed too): its
  // reader need not ask the system what it is.
  bool regular = false;
};

// An entry of one directory by its name alone: a listing of a large tree
// makes no path of its own for each file.
struct WalkName {
  std::string name;
  bool directory = false;
  bool regular = false;
};

struct IgnoreRule {
  std::string pattern;  // without '!', a trailing '/' and a leading '/'
  std::string prefix;   // outer rules carried over whole; ends with '/'
  size_t base = 0;      // length of the relative prefix of the rule's directory
  bool negated = false;
  bool directory_only = false;
  bool anchored = false;
};

// Owned by the caller that opened it; not thread-safe.
struct ProjectWalk {
  struct Frame {
    std::vector<WalkEntry> entries;
    size_t cursor = 0;
    size_t rules_before = 0;
  };
  std::vector<Frame> frames;
  std::vector<IgnoreRule> rules;
  std::optional<WalkEntry> single_file;
  bool git_files = true;
};

// Opens a walk at `root`.
ProjectWalk load_git_excludes(const std::string& root, bool git_files);
// Lists one directory as the walk takes it: its entries in walk order into
// `entries`, and with `git_files` the rules of its own .gitignore (based at
// `relative_prefix`) appended to `rules`. False when it cannot be listed.
bool list_walk_dir(const std::string& dir, const std::string& relative_prefix, bool git_files,
                   std::vector<WalkEntry>& entries, std::vector<IgnoreRule>& rules);
// The same listing by names, in walk order (byte order of the names).
bool list_walk_names(const std::string& dir, const std::string& relative_prefix, bool git_files,
                     std::vector<WalkName>& entries, std::vector<IgnoreRule>& rules);
// Adds the directory's .gitignore rules and pushes a frame of its entries.
void enter_walk_dir(ProjectWalk& walk, const std::string& dir, const std::string& relative_prefix);
// Appends the rules of an outer ignore file, rebased onto the root.
void parse_outer_ignore_rules(ProjectWalk& walk, std::string_view text, const std::string& root,
                              const std::string& base_dir);
// The rules of one ignore file's text, in order.
std::vector<IgnoreRule> parse_ignore_lines(std::string_view text);
// Whether one rule speaks of the entry (the last such rule decides).
bool ignore_rule_matches(const IgnoreRule& rule, std::string_view relative_path, bool directory);
// Whether the rules leave the entry out of the walk.
bool is_ignored(const std::vector<IgnoreRule>& rules, std::string_view relative_path,
                bool directory);
// The next file (full and relative path), or none when the walk is over.
std::optional<WalkEntry> next_walked_file(ProjectWalk& walk);

// The largest file taken as source text (by the index build and the symbol
// tools; grep reads files of any size).
inline constexpr uint64_t kMostSourceBytes = 8 * 1024 * 1024;

// True when `path` is a regular file (links followed) of at most 8 MiB whose
// first 8 KiB hold no NUL byte; `buffer` then holds the whole content.
bool read_source_file(const std::string& path, std::string& buffer);
// The parts of that judgement, for a file read a piece at a time: the open
// descriptor of a regular file of at most 8 MiB and its size, or -1; reads
// until `size` bytes or the end, answering how many; whether a file starting
// with `start` (its first 8 KiB or all of it) is text.
int open_source_file(const std::string& path, size_t& size);
// The same for `path` (a C string) relative to the open directory `dir_fd`;
// not `bounded`, a regular file of any size (grep reads a piece at a time).
int open_source_file_at(int dir_fd, const char* path, size_t& size, bool bounded = true);
// Opens a file the walk listed as regular for reading, without the judgement
// (-1 when it cannot be opened); source_file_size makes it later, on the open
// descriptor, when the reads leave it open: false for a file that is not
// regular or (when `bounded`) is larger than 8 MiB, else its size.
int open_listed_file_at(int dir_fd, const char* path);
bool source_file_size(int fd, size_t& size, bool bounded = true);
size_t read_fully(int fd, char* data, size_t size);
// One read of at most `size` bytes (0 at the end or on an error).
size_t read_once(int fd, char* data, size_t size);
// The read both of them make, `::read` unless a test hands reads over in
// parts as some file systems do; null puts `::read` back.
using FileRead = ssize_t (*)(int fd, void* data, size_t size);
void set_file_read_for_tests(FileRead read);
bool starts_as_text(std::string_view start);

}  // namespace vx::tools
