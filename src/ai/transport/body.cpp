// Sending a body with spliced texts: each text escaped as it goes.
#include "ai/transport/body.h"

#include <memory>

#include "json/jsonw.h"
#include "platform/check.h"

namespace vx::ai {
namespace {

// The input escaped into one buffer at a time: small, so that the buffer's
// pages are few (fresh pages are dear) and stay in the cache while the piece
// is written. The escaping is done on the sending thread alone: handing
// pieces between threads in order made the send wait on each thread's turn
// whenever the processors were busy with other work.
constexpr std::size_t kEscapePiece = 64 * 1024;

// Kept by the sending thread: room for the worst escaping of a piece, of
// which a piece's send touches only what its escaping fills. The escaping
// writes in place, with no string's bookkeeping per run of plain bytes.
struct EscapeBuffer {
  std::unique_ptr<char[]> room =
      std::make_unique_for_overwrite<char[]>(kEscapePiece * json::kJsonEscapeMost);
  std::size_t size = 0;
  std::string_view text() const { return {room.get(), size}; }
  void fill(std::string_view piece) { size = json::json_escape_lossy_place(room.get(), piece); }
};

// Cuts the next piece of `text` off.
std::string_view next_piece(std::string_view& text) {
  const std::size_t n = json::json_lossy_cut(text, kEscapePiece);
  std::string_view piece = text.substr(0, n);
  text.remove_prefix(n);
  return piece;
}

bool escape_spliced(const BodySplice& s, EscapeBuffer& buffer, FnRef<bool(std::string_view)> take) {
  std::string_view text = s.text;
  std::size_t given = 0;
  while (!text.empty()) {
    buffer.fill(next_piece(text));
    given += buffer.size;
    if (!take(buffer.text())) return false;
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
  thread_local EscapeBuffer buffer;
  std::size_t from = 0;
  for (const BodySplice& s : body.splices) {
    VX_ASSERT(s.at >= from && s.at <= body.literal.size());
    if (s.at > from && !take(body.literal.substr(from, s.at - from))) return false;
    if (!escape_spliced(s, buffer, take)) return false;
    from = s.at;
  }
  if (from < body.literal.size()) return take(body.literal.substr(from));
  return true;
}

}  // namespace vx::ai
