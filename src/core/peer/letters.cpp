// The letter file, its id, and how a letter reads to the model.
#include "core/peer/letters.h"

#include <charconv>

#include "core/agent_session.h"
#include "core/peer/note_text.h"
#include "core/peer/preamble.h"
#include "core/peer/peers.h"
#include "core/permit/mode.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace {

void fnv(uint64_t& h, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
}

template <typename T>
void fnv_le(uint64_t& h, T v) {
  unsigned char bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  fnv(h, bytes, sizeof(T));
}

}  // namespace

std::string letter_id(std::string_view sid, uint64_t now_ms, uint32_t counter, uint32_t nanos,
                      uint32_t pid) {
  uint64_t h = 0xcbf29ce484222325ULL;
  fnv(h, sid.data(), sid.size());
  fnv_le(h, now_ms);
  fnv_le(h, counter);
  fnv_le(h, nanos);
  fnv_le(h, pid);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "m-";
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 0xF];
  return out;
}

std::string letter_json(const Letter& l) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "v");
  json::jsonw_u64(w, 1);
  auto text = [&](std::string_view key, std::string_view value) {
    json::jsonw_key(w, key);
    json::jsonw_string(w, value);
  };
  text("id", l.id);
  text("from", l.from);
  text("sid", l.sid);
  if (!l.mode.empty()) text("mode", l.mode);
  text("cwd", l.cwd);
  text("branch", l.branch);
  text("to", l.to);
  if (!l.re.empty()) text("re", l.re);
  json::jsonw_key(w, "at");
  json::jsonw_u64(w, l.at);
  text("by", l.by_person ? "person" : "model");
  text("text", l.text);
  json::jsonw_end_object(w);
  return std::string(w.text());
}

std::optional<Letter> parse_letter(std::string_view text) {
  json::JsonCursor c(text);
  if (!json::json_begin_object(c)) return std::nullopt;
  Letter l;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::nullopt;
    if (!*key) break;
    std::string name;
    if (!json::json_decode_string((*key)->text, name)) return std::nullopt;
    size_t at = c.pos;
    while (at < c.text.size() &&
           (c.text[at] == ' ' || c.text[at] == '\t' || c.text[at] == '\n' || c.text[at] == '\r'))
      ++at;
    if (at < c.text.size() && c.text[at] == '"') {
      auto value = json::read_json_string_token(c);
      if (!value) return std::nullopt;
      if (name == "id") l.id = std::move(*value);
      else if (name == "from") l.from = std::move(*value);
      else if (name == "sid") l.sid = std::move(*value);
      else if (name == "cwd") l.cwd = std::move(*value);
      else if (name == "branch") l.branch = std::move(*value);
      else if (name == "to") l.to = std::move(*value);
      else if (name == "re") l.re = std::move(*value);
      else if (name == "text") l.text = std::move(*value);
      else if (name == "by") l.by_person = *value == "person";
      else if (name == "mode") {
        auto mode = parse_permission_mode(*value);
        l.mode = mode ? std::string(permission_mode_word(*mode)) : std::string();
      }
      continue;
    }
    auto raw = json::json_raw_value(c);
    if (!raw) return std::nullopt;
    if (name == "at" && !raw->empty() && (*raw)[0] >= '0' && (*raw)[0] <= '9') {
      uint64_t v = 0;
      auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), v);
      l.at = ec == std::errc() && end == raw->data() + raw->size() ? v : 0;
    } else if (name == "at") {
      l.at = 0;
    }
  }
  if (l.id.empty() || l.from.empty()) return std::nullopt;
  return l;
}

void mark_letter_read(const IncomingLetter& letter) {
  (void)move_letter_to_cur(PeerLetter{letter.letter.id, letter.path.string(), {}});
}

void clean_header_text(std::string& out, std::string_view text) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size() && count < 200) {
    const size_t at = i;
    const char32_t c = platform::decode_utf8_lenient(text, i);
    ++count;
    if (c == '\n' || c == '\r' || c == '[' || c == ']')
      out += ' ';
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      continue;
    else
      out.append(text.substr(at, i - at));
  }
}

std::string frame_peer_letter(const Letter& l, std::string_view own_name, std::string_view tail,
                              bool sender_known) {
  std::string out = "[vexmoor peer message ";
  out += l.id;
  out += " from ";
  clean_header_text(out, l.from);
  if (!l.cwd.empty()) {
    out += " (";
    clean_header_text(out, l.cwd);
    if (!l.branch.empty()) {
      out += ", branch ";
      clean_header_text(out, l.branch);
    }
    out += ")";
  }
  if (!own_name.empty()) {
    out += " to you, ";
    clean_header_text(out, own_name);
  }
  // Who typed a letter is the sender's word: a sender nobody here knows may
  // claim anything, so its word is passed on as a claim, never as a fact.
  if (l.by_person)
    out += sender_known ? ", typed by its person" : ", which it says its person typed";
  if (!l.re.empty()) {
    out += ", re ";
    clean_header_text(out, l.re);
  }
  out += "; answer with send_message to \"";
  clean_header_text(out, l.from);
  out += "\", reply_to \"";
  out += l.id;
  out += "\" if an answer is needed]\n";
  std::string_view body = l.text;
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\n' ||
                           body.back() == '\r'))
    body.remove_suffix(1);
  const std::string defused = defuse_framing(body);
  std::string_view rest = defused;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += "  ";
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  out += tail;
  return out;
}

std::optional<FramedLetter> read_framed_letter(std::string_view text) {
  if (!text.starts_with(kPeerMessageOpen)) return std::nullopt;
  std::string_view framing;
  for (std::string_view tail : {kPeerPreamble, kPeerYoloPreamble})
    if (text.ends_with(tail)) framing = tail;
  if (framing.empty()) return std::nullopt;
  const size_t from = text.find(" from ", kPeerMessageOpen.size());
  if (from == std::string_view::npos || from + 6 > text.size() - framing.size())
    return std::nullopt;
  FramedLetter out;
  std::string_view name = text.substr(from + 6);
  out.sender = std::string(name.substr(0, name.find_first_of(" (,;]\n")));
  const size_t header_end = text.find('\n', kPeerMessageOpen.size());
  if (header_end == std::string_view::npos || header_end + 1 > text.size() - framing.size())
    return out;
  std::string_view rest = text.substr(header_end + 1, text.size() - framing.size() - header_end - 1);
  const std::string body = platform::utf8_lossy(rest);
  std::string_view b = body;
  bool first = true;
  while (!b.empty()) {
    const size_t nl = b.find('\n');
    std::string_view line = b.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("  ")) line.remove_prefix(2);
    if (!first) out.body += '\n';
    first = false;
    out.body += line;
    if (nl == std::string_view::npos) break;
    b.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace vx::core
