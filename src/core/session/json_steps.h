// Small steps the session store's JSON readers share.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "json/json.h"

namespace vx::core::session {

// Keys are matched on their raw bytes: a key written with escapes is unknown.
inline bool key_is(const json::JsonStr& k, std::string_view name) {
  return !k.has_escapes && k.text == name;
}
// The same for a literal name, whose length is known here: a reader tries
// its keys one after another for every key of every line, so each try is a
// length test and a compare of a few bytes, with no call.
template <size_t N>
inline bool key_is(const json::JsonStr& k, const char (&name)[N]) {
  return !k.has_escapes && k.text.size() == N - 1 && std::memcmp(k.text.data(), name, N - 1) == 0;
}

// The next byte after blanks, without moving the cursor; '\0' at the end.
inline char peek_byte(const json::JsonCursor& c) {
  size_t i = c.pos;
  while (i < c.text.size() &&
         (c.text[i] == ' ' || c.text[i] == '\t' || c.text[i] == '\n' || c.text[i] == '\r'))
    ++i;
  return i < c.text.size() ? c.text[i] : '\0';
}

}  // namespace vx::core::session

// Propagates a JsonError out of a function returning a JsonResult; yields the value.
#define VX_J(expr)                                     \
  ({                                                   \
    auto&& vx_j_ = (expr);                             \
    if (!vx_j_) return std::unexpected(vx_j_.error()); \
    std::move(vx_j_).value();                          \
  })
#define VX_J_VOID(expr)                                \
  do {                                                 \
    auto&& vx_j_ = (expr);                             \
    if (!vx_j_) return std::unexpected(vx_j_.error()); \
  } while (0)
