// The stdio transport of an MCP server run as a child: the records its three
// threads share with the client, the threads themselves (standard output cut
// into message lines, the tail of standard error, the writer of the input
// queue), and the one way such servers are ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace vx::mcp {

inline constexpr size_t kStdoutReadSize = 8192;
inline constexpr size_t kLongestLine = 8u << 20;  // besides its line feed
inline constexpr size_t kStderrReadSize = 1024;
inline constexpr size_t kStderrTailCut = 4096;   // cut when the tail passes this
inline constexpr size_t kStderrTailKeep = 2048;  // to at most this
inline constexpr uint64_t kPendingLimit = 16u << 20;

using TextChannel = platform::Channel<std::string>;
// Nothing is sent on it: its closing says that a reader has ended.
using EndChannel = platform::Channel<char>;

// The child of one server. Shared by the client, its threads and the stop;
// absent once the stop took it out ("put down").
struct ChildRecord {
  std::mutex mu;
  std::optional<platform::Child> child;  // guarded by mu
  std::optional<int> exit_status;        // guarded by mu; known once the child ended
  // Set before the record is shared, so the stop can let the writer put what
  // is queued (a cancellation above all) on the server's input first.
  std::shared_ptr<TextChannel> writer;       // the writer's queue
  std::shared_ptr<EndChannel> writer_ended;  // closed by the writer at its end
};

// What the writer shares with the sender.
struct LinkState {
  std::atomic<uint64_t> pending{0};  // bytes queued and not yet written
  std::mutex mu;
  std::optional<std::string> failure;  // guarded by mu; the writer's failed write, for good
};

struct StderrTail {
  std::mutex mu;
  std::string bytes;  // guarded by mu; at most kStderrTailCut bytes between cuts
};

// Thread bodies; each owns its pipe end and closes it at its end.
// Ends at the end of the output, a line past kLongestLine (noted in the tail),
// a failed read, or a closed incoming channel; closes the channel at its end.
void mcp_stdout_reader(platform::UniqueFd out, std::shared_ptr<TextChannel> incoming,
                       std::shared_ptr<StderrTail> tail);
// Keeps the end of standard error in the tail; closes `end` when the stream ends.
void mcp_stderr_reader(platform::UniqueFd err, std::shared_ptr<EndChannel> end,
                       std::shared_ptr<StderrTail> tail);
// Writes each queued line whole, also those queued before the queue closed;
// on a failed write records the failure in the link state and ends. Closes the
// queue at its end, so later sends fail, then the pipe, then `ended`.
void mcp_writer_thread(platform::UniqueFd in, std::shared_ptr<TextChannel> queue,
                       std::shared_ptr<LinkState> link, std::shared_ptr<EndChannel> ended);

// Appends to the tail and cuts it back to a line start within its last
// kStderrTailKeep bytes once it passes kStderrTailCut. REQUIRES: tail.mu held.
void append_to_tail(std::string& tail, std::string_view bytes);

// How long a stop lets the writers put their queued lines on the servers'
// input before it signals them; shared by all servers of one stop.
inline constexpr auto kWriterDrainLimit = std::chrono::milliseconds(100);

// Ends the servers of the records together: takes each child out (a record
// already empty is passed over), closes their writer queues and waits up to
// kWriterDrainLimit for the writers to write what was queued and end (so a
// cancellation reaches the server before it is told to go), SIGTERM to every group, up to 200 ms for the
// groups to empty (the leaders are watched without being reaped, so their ids
// cannot be reused meanwhile), SIGKILL to what is left, then reaps each leader,
// frees its slot of the signal cleanup and closes its pipes. Blocks until every
// leader is reaped; reports nothing.
void stop_server_processes(const std::vector<std::shared_ptr<ChildRecord>>& records);

}  // namespace vx::mcp
