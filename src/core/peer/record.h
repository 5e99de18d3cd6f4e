// The files peers share under a peers root: the live record each session
// publishes in `live/`, whether the process behind it still runs, and the
// careful file operations every writer and reader of the root uses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/peer/peers.h"
#include "platform/unique_fd.h"

namespace vx::core {

// A leased record is valid this long after its write, and removed by readers
// this long after it ran out.
inline constexpr uint64_t kLeaseMs = 45000;
// The longest peer file a reader takes in; records and letters are far smaller.
inline constexpr size_t kPeerFileBytes = 64 * 1024;

// Wall clock in ms since 1970; 0 before it.
[[nodiscard]] uint64_t peer_now_ms();

// A sid names a record file and a box directory: no "/", no "." or "..", no
// control characters, not empty, at most 200 bytes.
[[nodiscard]] bool valid_sid(std::string_view sid);
// The sid of the session whose log this is: the log directory's name and
// the id, so that sessions of two projects with the same second stamp keep
// apart. Empty when that makes no valid sid.
[[nodiscard]] std::string peer_sid_of_log(std::string_view log_path, std::string_view id);
// 1 to 32 characters of a-z, 0-9, ".", "_", "~" and "-".
[[nodiscard]] bool valid_peer_name(std::string_view name);
// Trimmed, control characters as spaces, at most `most` characters.
[[nodiscard]] std::string clean_line_text(std::string_view text, size_t most = 80);

// The record as one JSON object, keys in their fixed order.
[[nodiscard]] std::string peer_record_json(const PeerRecord& record);
// Writes `<root>/live/<sid>` through `<root>/live/.<sid>.<tag>`.
[[nodiscard]] std::expected<void, std::string> write_live_record(const std::filesystem::path& root,
                                                                 std::string_view sid,
                                                                 const PeerRecord& record,
                                                                 std::string_view tag);
// None for text that is no valid record, or whose sid or name could not be
// the session's own (a sid that names no single file, a name outside the
// alphabet).
[[nodiscard]] std::optional<PeerRecord> read_peer_record(std::string_view bytes);
// The same into `r`, a record as made new; false where the above gives none.
[[nodiscard]] bool read_peer_record_into(std::string_view bytes, PeerRecord& r);

// A new file for writing, mode 0600, replacing one leftover of the same name.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> create_private_file(
    const std::filesystem::path& path);
// A regular file of this user, never through a symbolic link, at most `most`
// bytes; none otherwise.
[[nodiscard]] std::optional<std::string> read_private_file(const std::filesystem::path& path,
                                                           size_t most = kPeerFileBytes);
// The same for `name` under the directory `dir_fd` (AT_FDCWD: the working
// one), owned by `uid`, read into `buf`, which is grown as needed and kept
// for the next file: the bytes read, at the start of `buf`.
[[nodiscard]] std::optional<size_t> read_private_file_at(int dir_fd, const char* name, uid_t uid,
                                                         size_t most, std::string& buf);
// Writes a small file with the default mode; errors are the caller's to drop.
bool write_small_file(const std::filesystem::path& path, std::string_view text);
// Creates the directory and its parents with mode 0700.
[[nodiscard]] std::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir);

// Modification time in ms since 1970; none when it cannot be examined.
[[nodiscard]] std::optional<uint64_t> mtime_ms(const std::filesystem::path& path);

// The process's start in µs since 1970 (its start after boot over the boot
// time); 0 when unknown.
[[nodiscard]] uint64_t process_start_us(int64_t pid);
// The process runs and, when `start` is known, is the one that started then
// (within a second: the boot time the kernel reports moves that much).
[[nodiscard]] bool is_process_alive(uint32_t pid, uint64_t start);

}  // namespace vx::core
