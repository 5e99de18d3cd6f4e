// Recorded answers in place of the network, through the same event splitting
// as live answers, so everything above the transport runs as it would.
#include "ai/transport/replay.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "ai/provider_failure.h"
#include "platform/files.h"
#include "platform/text/strings.h"

namespace vx::ai {

namespace {

// The receive buffer of a live connection: a recorded answer reaches the
// parser in pieces of this size, so its buffer holds one event, not the answer.
constexpr size_t kReplayPiece = 16384;
// What the cursor reads from the scenario at a time, at most: a scenario
// smaller than this gets a buffer of its own size, so a short file costs a
// page or two rather than a mebibyte written over with zeros.
constexpr size_t kReadPiece = size_t(1) << 20;
constexpr size_t kLeastPiece = 4096;
constexpr std::string_view kSeparator = "=== next ===";

// The read buffer for a scenario of `expected` bytes; one byte over, so that
// the read which finds the end needs no second buffer-full.
size_t read_piece_for(size_t expected) {
  return std::clamp(expected + 1, kLeastPiece, kReadPiece);
}

// The length of the open file, or the largest piece when it cannot be told
// (a pipe, a device): the reads then simply come in more pieces.
size_t expected_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return kReadPiece;
  return static_cast<size_t>(st.st_size);
}

bool is_event_stream(Wire w) {
  return w == Wire::Anthropic || w == Wire::ChatCompletions || w == Wire::Gemini ||
         w == Wire::Responses;
}

// The dialect marks a scenario holds, gathered piece by piece.
struct WireMarks {
  static constexpr std::array<std::string_view, 4> kMarks = {
      R"("type":"message_start")", R"("type":"content_block_delta")", R"("type":"response.)",
      R"("candidates")"};
  static constexpr size_t kLongest = 28;
  std::array<bool, 4> seen{};

  void scan(std::string_view text) {
    for (size_t i = 0; i < kMarks.size(); ++i)
      if (!seen[i] && text.find(kMarks[i]) != std::string_view::npos) seen[i] = true;
  }
  bool settled() const { return seen[0] || seen[1]; }  // nothing outranks these
  Wire wire() const {
    if (seen[0] || seen[1]) return Wire::Anthropic;
    if (seen[2]) return Wire::Responses;
    if (seen[3]) return Wire::Gemini;
    return Wire::ChatCompletions;
  }
};

// The most a replay file may hold: recorded answers of a scripted session.
constexpr size_t kReplayFileBytes = size_t{256} << 20;

std::string errno_text(const std::string& path, int err) {
  return path + ": " + platform::file_read_reason(err, kReplayFileBytes);
}

}  // namespace

// Walks a scenario's answers in order without holding more than one read
// piece: each answer's bytes are handed on as they are read.
class ReplayState::Cursor {
 public:
  Cursor(ScenarioRead read, size_t expected)
      : read_(std::move(read)),
        cap_(read_piece_for(expected)),
        buf_(std::make_unique_for_overwrite<char[]>(cap_)) {}

  // Gives the next non-blank answer to `emit` in pieces; false when none is left.
  std::expected<bool, std::string> next(FnRef<void(std::string_view)> emit) {
    for (;;) {
      bool leading = true;  // still in the line feeds that open a piece
      bool blank = true;    // nothing but white space so far
      std::string held;     // that white space, given once the piece proves not blank
      bool separated = false;
      for (;;) {
        if (auto r = fill(); !r) return std::unexpected(r.error());
        const std::string_view window(buf_.get() + pos_, end_ - pos_);
        const size_t at = window.find(kSeparator);
        std::string_view take = window.substr(0, at);
        if (at == std::string_view::npos && !eof_) {
          // Keep what could be the start of a separator for the next read.
          const size_t keep = std::min(window.size(), kSeparator.size() - 1);
          take = window.substr(0, window.size() - keep);
        }
        pos_ += take.size();
        if (leading) {
          const size_t feeds = take.find_first_not_of('\n');
          if (feeds != std::string_view::npos) leading = false;
          take.remove_prefix(std::min(feeds, take.size()));
        }
        if (blank && !take.empty()) {
          if (platform::is_space(take)) {
            held.append(take);
          } else {
            blank = false;
            if (!held.empty()) emit(held);
          }
        }
        if (!blank && !take.empty()) emit(take);
        if (at != std::string_view::npos) {
          pos_ += kSeparator.size();
          separated = true;
          break;
        }
        if (eof_ && pos_ == end_) break;
      }
      if (!blank) return true;
      if (!separated) return false;
    }
  }

 private:
  // Makes the window hold at least a separator's length unless the scenario ends.
  std::expected<void, std::string> fill() {
    while (!eof_ && end_ - pos_ < kSeparator.size()) {
      if (pos_ > 0) {
        std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
      }
      auto n = read_(buf_.get() + end_, cap_ - end_);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) eof_ = true;
      end_ += *n;
    }
    return {};
  }

  ScenarioRead read_;
  size_t cap_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

ReplayState::ReplayState(std::unique_ptr<Cursor> cursor, Wire wire)
    : cursor_(std::move(cursor)), keep_bodies_(false), wire_(wire) {}

ReplayState::ReplayState(std::vector<std::string> answers, Wire wire)
    : answers_(std::move(answers)), wire_(wire) {
  std::reverse(answers_.begin(), answers_.end());
}

ReplayState::~ReplayState() = default;

std::expected<std::shared_ptr<ReplayState>, std::string> ReplayState::open_scenario(
    const std::string& path, std::optional<Wire> wire) {
  auto opened = platform::open_regular_file(path);
  if (!opened) return std::unexpected(errno_text(path, opened.error()));
  const size_t expected = expected_size(opened->get());
  if (expected > kReplayFileBytes) return std::unexpected(errno_text(path, EFBIG));
  const int fd = opened->release();
  auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  auto read = [file, path](char* buf, size_t cap) -> std::expected<size_t, std::string> {
    for (;;) {
      const ssize_t n = ::read(*file, buf, cap);
      if (n >= 0) return size_t(n);
      if (errno != EINTR) return std::unexpected(errno_text(path, errno));
    }
  };
  if (!wire) {
    // The marks are looked for across the whole file, a piece at a time; the
    // pieces overlap so that a mark cut by a read is still found.
    WireMarks marks;
    const size_t cap = read_piece_for(expected);
    const auto piece = std::make_unique_for_overwrite<char[]>(cap);
    size_t kept = 0;
    for (;;) {
      auto n = read(piece.get() + kept, cap - kept);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      const std::string_view seen(piece.get(), kept + *n);
      marks.scan(seen);
      if (marks.settled()) break;
      kept = std::min(seen.size(), WireMarks::kLongest - 1);
      std::memmove(piece.get(), seen.data() + seen.size() - kept, kept);
    }
    wire = marks.wire();
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(errno_text(path, errno));
  }
  return std::shared_ptr<ReplayState>(
      new ReplayState(std::make_unique<Cursor>(std::move(read), expected), *wire));
}

std::vector<std::string> ReplayState::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::expected<void, std::string> ReplayState::feed(Wire wire, std::string_view piece,
                                                   PayloadSink sink) {
  if (!is_event_stream(wire)) {
    whole_.append(piece);
    return {};
  }
  for (size_t at = 0; at < piece.size() && !parser_.overflowed(); at += kReplayPiece) {
    sse_push(parser_, piece.substr(at, kReplayPiece));
    take_events(sink);
  }
  if (parser_.overflowed()) return std::unexpected(sse_overflow_text());
  return {};
}

void ReplayState::take_events(PayloadSink sink) {
  while (auto ev = sse_next_event(parser_))
    if (ev->data != "[DONE]") sink(ev->data);
  if (auto stray = parser_.take_stray_line()) sink(*stray);
}

std::expected<void, std::string> ReplayState::replay(BodyView body, PayloadSink sink) {
  return replay_in(wire_, body, sink);
}

std::expected<void, std::string> ReplayState::replay_in(Wire wire, BodyView body,
                                                        PayloadSink sink) {
  std::lock_guard lock(mu_);
  ++request_count_;
  // A body not kept is still produced as a connection would be given it: the
  // replay then costs what a send does, spliced texts escaped piece by piece.
  if (keep_bodies_)
    requests_.push_back(body.joined());
  else
    for_each_body_piece(body, [](std::string_view) { return true; });
  auto run_out = [&] {
    return std::unexpected(
        fmt::format("{}: there were {} requests", kReplayRunOutHead, request_count_));
  };
  // Each answer is read as a connection would deliver it, from an empty
  // parser: an event the recording left open ends with its answer.
  parser_.reset();
  whole_.clear();
  std::expected<void, std::string> fed;
  if (cursor_) {
    auto found = cursor_->next([&](std::string_view piece) {
      if (fed) fed = feed(wire, piece, sink);
    });
    if (!found) return std::unexpected(found.error());
    if (!*found) return run_out();
  } else {
    if (answers_.empty()) return run_out();
    const std::string answer = std::move(answers_.back());
    answers_.pop_back();
    fed = feed(wire, answer, sink);
  }
  if (!fed) {
    parser_.reset();
    return fed;
  }
  if (!is_event_stream(wire)) {
    sink(whole_);
    std::string().swap(whole_);
    return {};
  }
  // The whole recorded answer has arrived, as a finished body would: its last line counts
  // whether or not a line break ends it.
  parser_.finish();
  take_events(sink);
  if (parser_.overflowed()) {
    parser_.reset();
    return std::unexpected(sse_overflow_text());
  }
  return {};
}

namespace {

class ReplayInWire final : public ReplaySource {
 public:
  ReplayInWire(std::shared_ptr<ReplayState> state, Wire wire)
      : state_(std::move(state)), wire_(wire) {}
  Wire wire() const override { return wire_; }
  std::expected<void, std::string> replay(BodyView body, PayloadSink sink) override {
    return state_->replay_in(wire_, body, sink);
  }

 private:
  const std::shared_ptr<ReplayState> state_;
  const Wire wire_;
};

}  // namespace

std::shared_ptr<ReplaySource> replay_in_wire(std::shared_ptr<ReplayState> state, Wire wire) {
  return std::make_shared<ReplayInWire>(std::move(state), wire);
}

}  // namespace vx::ai
