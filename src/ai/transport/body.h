// A request body as it goes on the wire: its bytes, except that a long text is
// held (shared, not copied) at its place and JSON-escaped only as the body is
// sent, a piece at a time into small reused buffers, so a body that carries
// megabytes of tool output never exists whole a second time.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/reply/reply.h"
#include "platform/text/shared_text.h"

namespace vx::ai {

// A text whose escaped form (jsonw_string_lossy's, without the quotes) goes
// into the body at byte `at` of its literal bytes.
struct BodySplice {
  std::size_t at = 0;
  platform::SharedText text;  // held, so the text outlives its conversation's changes
  std::size_t escaped = 0;    // the bytes its escaping takes
};

// A view of a body: the literal bytes and the splices into them, in rising
// order of place. What it points into must outlive it. A plain string is a
// body without splices.
struct BodyView {
  std::string_view literal;
  std::span<const BodySplice> splices;

  BodyView() = default;
  BodyView(std::string_view flat) : literal(flat) {}    // NOLINT: a flat body converts freely
  BodyView(const std::string& flat) : literal(flat) {}  // NOLINT
  BodyView(const char* flat) : literal(flat) {}         // NOLINT
  BodyView(std::string_view lit, std::span<const BodySplice> s) : literal(lit), splices(s) {}

  // The bytes sent.
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // The whole body as one string, for a reader that needs it all at once.
  std::string joined() const;
  // The body as one text: the literal bytes themselves when nothing is
  // spliced, else the body joined into `keep`.
  std::string_view whole(std::string& keep) const;
};

// An owned body. Copies share the spliced texts.
struct SplicedBody {
  std::string literal;
  std::vector<BodySplice> splices;

  BodyView view() const { return {literal, splices}; }
  operator BodyView() const { return view(); }  // NOLINT
  std::size_t size() const { return view().size(); }
  bool empty() const { return literal.empty() && splices.empty(); }
  std::string joined() const { return view().joined(); }
};

// Hands the body's bytes to `take` in order: the literal bytes between
// splices in one piece each, a spliced text's escaping in pieces of 64 KiB of
// its input, written into a buffer the calling thread keeps from body to body.
// A piece is valid until `take` returns. Stops at the first false of `take` and answers false.
bool for_each_body_piece(BodyView body, FnRef<bool(std::string_view)> take);
// Appends the body's bytes to `out`.
void append_body(std::string& out, BodyView body);

}  // namespace vx::ai
