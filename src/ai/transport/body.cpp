// Sending a body with spliced texts: each text escaped as it goes.
#include "ai/transport/body.h"

#include <algorithm>
#include <array>

#include "json/jsonw.h"
#include "platform/check.h"
#include "platform/thread.h"

namespace vx::ai {
namespace {

// The input escaped into one buffer at a time: small enough that the buffers
// stay warm in memory, large enough that a write or a thread's start is a
// small part of its cost.
constexpr std::size_t kEscapePiece = 256 * 1024;
// A text this long is escaped by several threads, each its own piece, as the
// flat body's builder does (json/jsonw.cpp).
constexpr std::size_t kSharedFrom = 1024 * 1024;
constexpr unsigned kEscapeThreads = 4;

// One buffer per escaping thread, kept by the sending thread so that their
// pages are touched once, not once per body.
struct EscapeBuffers {
  std::array<std::string, kEscapeThreads> parts;
};

// Cuts the next piece of `text` off into `piece`.
std::string_view next_piece(std::string_view& text) {
  const std::size_t n = json::json_lossy_cut(text, kEscapePiece);
  std::string_view piece = text.substr(0, n);
  text.remove_prefix(n);
  return piece;
}

bool escape_spliced(const BodySplice& s, EscapeBuffers& buffers,
                    FnRef<bool(std::string_view)> take) {
  std::string_view text = s.text;
  const unsigned threads =
      text.size() >= kSharedFrom ? std::min(kEscapeThreads, platform::usable_processors()) : 1;
  std::size_t given = 0;
  while (!text.empty()) {
    std::array<std::string_view, kEscapeThreads> pieces;
    unsigned n = 0;
    while (n < threads && !text.empty()) pieces[n++] = next_piece(text);
    auto escape = [&](unsigned k) {
      buffers.parts[k].clear();
      json::json_escape_lossy_append(buffers.parts[k], pieces[k]);
    };
    if (n == 1)
      escape(0);
    else
      platform::run_side_by_side(n, escape);
    for (unsigned k = 0; k < n; ++k) {
      given += buffers.parts[k].size();
      if (!take(buffers.parts[k])) return false;
    }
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
