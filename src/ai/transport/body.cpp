// Sending a body with spliced texts: each text escaped as it goes.
#include "ai/transport/body.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "json/jsonw.h"
#include "platform/check.h"
#include "platform/thread.h"

namespace vx::ai {
namespace {

// The input escaped into one buffer at a time: small, so that the buffers'
// pages are few (fresh pages are dear) and stay in the cache while the piece
// is written.
constexpr std::size_t kEscapePiece = 64 * 1024;
// A text this long is escaped by a few threads while the sender writes, as
// the flat body's builder escapes it by a few threads (json/jsonw.cpp).
constexpr std::size_t kSharedFrom = 1024 * 1024;
constexpr unsigned kEscapeThreads = 4;
// Two buffers per thread: one being escaped into while the other is written.
constexpr unsigned kSlots = 2 * kEscapeThreads;

// Kept by the sending thread: room for the worst escaping of a piece, of
// which a piece's send touches only what its escaping fills. The escaping
// writes in place, with no string's bookkeeping per run of plain bytes.
struct EscapeBuffers {
  struct Slot {
    std::unique_ptr<char[]> room =
        std::make_unique_for_overwrite<char[]>(kEscapePiece * json::kJsonEscapeMost);
    std::size_t size = 0;
    std::string_view text() const { return {room.get(), size}; }
    void fill(std::string_view piece) { size = json::json_escape_lossy_place(room.get(), piece); }
  };
  std::array<Slot, kSlots> slots;
};

// Cuts the next piece of `text` off.
std::string_view next_piece(std::string_view& text) {
  const std::size_t n = json::json_lossy_cut(text, kEscapePiece);
  std::string_view piece = text.substr(0, n);
  text.remove_prefix(n);
  return piece;
}

// Escapes the pieces by `workers` threads, piece i by thread i % workers into
// slot i % (2 * workers), and hands them to `take` in order on this thread.
// Nothing when a thread does not start (false in `started`).
bool escape_side_by_side(std::span<const std::string_view> pieces, unsigned workers,
                         EscapeBuffers& buffers, FnRef<bool(std::string_view)> take,
                         std::size_t& given, bool& started) {
  const unsigned slots = 2 * workers;
  // Per slot: 0 while free, 1 once escaped and not yet taken.
  std::array<std::atomic<int>, kSlots> ready{};
  std::atomic<bool> stop{false};
  auto halt = [&] {
    stop.store(true);
    for (std::atomic<int>& r : ready) {
      r.store(0, std::memory_order_release);
      r.notify_all();
    }
  };
  auto work = [&](unsigned w) {
    for (std::size_t i = w; i < pieces.size(); i += workers) {
      std::atomic<int>& r = ready[i % slots];
      while (r.load(std::memory_order_acquire) != 0 && !stop.load()) r.wait(1);
      if (stop.load()) return;
      buffers.slots[i % slots].fill(pieces[i]);
      r.store(1, std::memory_order_release);
      r.notify_all();
    }
  };
  std::vector<std::jthread> threads;
  try {
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work, w);
  } catch (const std::system_error&) {
    halt();
    started = false;
    return true;
  }
  started = true;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::atomic<int>& r = ready[i % slots];
    while (r.load(std::memory_order_acquire) != 1) r.wait(0);
    const std::string_view piece = buffers.slots[i % slots].text();
    given += piece.size();
    const bool more = take(piece);
    if (!more) {
      halt();
      return false;
    }
    r.store(0, std::memory_order_release);
    r.notify_all();
  }
  return true;
}

bool escape_spliced(const BodySplice& s, EscapeBuffers& buffers,
                    FnRef<bool(std::string_view)> take) {
  std::string_view text = s.text;
  std::size_t given = 0;
  const unsigned workers =
      text.size() >= kSharedFrom ? std::min(kEscapeThreads, platform::usable_processors()) : 1;
  if (workers > 1) {
    std::vector<std::string_view> pieces;
    pieces.reserve(text.size() / kEscapePiece + 1);
    while (!text.empty()) pieces.push_back(next_piece(text));
    bool started = false;
    if (!escape_side_by_side(pieces, workers, buffers, take, given, started)) return false;
    // Without its threads the text is escaped here after all.
    if (!started) text = s.text;
  }
  while (!text.empty()) {
    EscapeBuffers::Slot& slot = buffers.slots[0];
    slot.fill(next_piece(text));
    given += slot.size;
    if (!take(slot.text())) return false;
  }
  // The count made when the body was built is its Content-Length: a text
  // that escaped otherwise would send a body other than the one announced.
  VX_ASSERT(given == s.escaped);
  return true;
}

}  // namespace

std::size_t BodyView::size() const {
  std::size_t n = literal.size();
  for (const BodySplice& s : splices) n += s.escaped;
  return n;
}

std::string BodyView::joined() const {
  std::string out;
  append_body(out, *this);
  return out;
}

std::string_view BodyView::whole(std::string& keep) const {
  if (splices.empty()) return literal;
  keep = joined();
  return keep;
}

void append_body(std::string& out, BodyView body) {
  out.reserve(out.size() + body.size());
  for_each_body_piece(body, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
}

bool for_each_body_piece(BodyView body, FnRef<bool(std::string_view)> take) {
  thread_local EscapeBuffers buffers;
  std::size_t from = 0;
  for (const BodySplice& s : body.splices) {
    VX_ASSERT(s.at >= from && s.at <= body.literal.size());
    if (s.at > from && !take(body.literal.substr(from, s.at - from))) return false;
    if (!escape_spliced(s, buffers, take)) return false;
    from = s.at;
  }
  if (from < body.literal.size()) return take(body.literal.substr(from));
  return true;
}

}  // namespace vx::ai
