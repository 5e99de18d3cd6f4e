// Spill files: where a command's whole output goes when the text handed to
// the model keeps only its head and tail; also the private directories of job
// logs. Process-wide limits keep a runaway command from filling the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace vx::tools {

inline constexpr uint64_t kSpillFileLimit = 32ull << 20;      // one file
inline constexpr uint64_t kSpillProcessLimit = 256ull << 20;  // the whole process

// The process's allowance for output files on disk, spill files and job logs together:
// takes up to `want` bytes of it and returns what it gave; a job log gives its bytes back
// when it is deleted. Thread-safe.
uint64_t reserve_output_budget(uint64_t want);
void release_output_budget(uint64_t bytes);

// One spill file; owned by one capture at a time.
struct SpillFile {
  std::string path;
  platform::UniqueFd fd;
  uint64_t written = 0;
  bool stopped = false;  // nothing more is written
  int error = 0;         // the errno of the write that stopped it, if one did
};

// A new private directory (0700) for `kind` ("output" or "jobs"): under
// $XDG_RUNTIME_DIR/vexmoor/<kind>/ when that is usable, else in the system's
// temporary directory with the prefix "vexmoor-<kind>-". None after 16 failed
// names. Thread-safe. With `runtime_dir_must_exist`, a runtime directory that
// is not there is passed over rather than made: a single file the person
// hands to another program (the editor's input, a pasted image) has no
// business creating a directory the session was merely told about.
std::optional<std::string> make_spill_dir(std::string_view kind,
                                          bool runtime_dir_must_exist = false);

// A new spill file "<n>-<stream>.txt" in the process's spill directory (made
// on first use), or none. Thread-safe.
std::optional<SpillFile> open_spill_file(std::string_view stream_name);

// Writes what the per-file and per-process limits allow; a cut chunk or a
// write error stops the file.
void write_spill(SpillFile& file, std::string_view chunk);

// "512 bytes", "40 KiB", "2.0 MiB": the size as the notes about output give it.
std::string byte_size_text(uint64_t bytes);

// The note between head and tail that names the spill file.
std::string truncation_note(const SpillFile& file);

// Whether `path` has the form of a spill file or a job log of this program (of any process:
// an earlier session's are gone once it ended), by its last three components.
bool is_output_file_path(std::string_view path);

// The text without terminal escape sequences.
std::string strip_escapes(std::string_view text);

// The spill directory as made and, when different, with its links resolved;
// empty texts while none was made. Thread-safe.
struct SpillDirPaths {
  std::string made;
  std::string resolved;
};
SpillDirPaths spill_dir_paths();

// Removes the spill directory with everything in it and forgets it; errors
// are ignored. Called by the program's entry when its command returns.
void remove_spill_dir();

// The same for a process that ends from a signal handler: only
// async-signal-safe calls, and it runs at most once. Does nothing after
// remove_spill_dir.
void remove_spill_dir_in_signal_handler();

}  // namespace vx::tools
