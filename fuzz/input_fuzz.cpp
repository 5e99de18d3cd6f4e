// libFuzzer target for the terminal input decoder. Besides looking for crashes
// it checks the decoder's promise: the same bytes cut into chunks anywhere
// decode to the same events as the whole, and decoding never gets stuck.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/term/input.h"

namespace {

std::string describe(const vx::tui::TermEvent& e) {
  using namespace vx::tui;
  if (auto* k = std::get_if<KeyEvent>(&e))
    return "k" + std::to_string(k->code) + "/" + std::to_string(k->mods);
  if (auto* p = std::get_if<PasteEvent>(&e)) return "p" + std::string(p->text);
  if (auto* f = std::get_if<FocusEvent>(&e)) return f->in ? "fi" : "fo";
  if (auto* r = std::get_if<ResizeEvent>(&e))
    return "r" + std::to_string(r->columns) + "x" + std::to_string(r->rows);
  return std::get<BackgroundEvent>(e).light ? "bl" : "bd";
}

// The events, and the bytes left undecoded at the end.
std::vector<std::string> decode(std::string_view bytes, std::string_view cuts) {
  vx::tui::InputBuffer buffer;
  std::vector<std::string> events;
  std::size_t at = 0, c = 0;
  while (at < bytes.size()) {
    std::size_t n =
        cuts.empty() ? bytes.size() : 1 + static_cast<unsigned char>(cuts[c++ % cuts.size()]) % 16;
    vx::tui::consume_input(buffer, bytes.substr(at, n));
    at += n;
    while (auto e = vx::tui::decode_terminal_input(buffer)) events.push_back(describe(*e));
  }
  events.push_back("left:" + buffer.bytes.substr(buffer.consumed));
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first bytes choose the cuts; the rest is the input.
  std::size_t ncuts = data[0] % 8;
  if (size < 1 + ncuts) return 0;
  std::string_view cuts(reinterpret_cast<const char*>(data + 1), ncuts);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1 + ncuts), size - 1 - ncuts);
  if (decode(bytes, {}) != decode(bytes, cuts)) std::abort();
  return 0;
}
