// Shared byte scanners of the HTTP layer; they decode nothing into new text.
#include "ai/transport/http_text.h"

namespace vx::ai {

namespace {
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}
}  // namespace

bool contains_ascii_nocase(std::string_view h, std::string_view needle) {
  if (needle.size() > h.size()) return false;
  for (size_t i = 0; i + needle.size() <= h.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(h[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace vx::ai
