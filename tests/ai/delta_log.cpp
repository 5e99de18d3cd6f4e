// Test helper for reply deltas.
#include "delta_log.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "ai/dialects/decode.h"
#include "ai/dialects/json_walk.h"

namespace vx::ai::fixture {

namespace {
std::string dec(json::JsonStr s) {
  auto r = decode_json_str(s);
  return r ? *r : std::string("<bad>");
}
const char* kind_name(BlockKind k) {
  switch (k) {
    case BlockKind::Text:
      return "text";
    case BlockKind::Thinking:
      return "thinking";
    case BlockKind::ToolCall:
      return "tool";
    case BlockKind::ServerBlock:
      return "server";
    case BlockKind::Other:
      return "other";
  }
  return "?";
}
}  // namespace

std::string describe_usage(const Usage& u) {
  std::string s;
  auto add = [&](const char* n, uint64_t v) {
    if (v) s += fmt::format(" {}={}", n, v);
  };
  add("in", u.input);
  add("out", u.output);
  add("think", u.thinking);
  add("cr", u.cache_read);
  add("cw", u.cache_write);
  add("ws", u.web_search_requests);
  if (u.cost) s += fmt::format(" cost={}", *u.cost);
  if (u.output_unmetered) s += " unmetered";
  return s.empty() ? " zero" : s;
}

std::string describe_delta(const ReplyDelta& d) {
  switch (d.tag) {
    case DeltaTag::Meta:
      return fmt::format("meta {}{}", dec(d.a), describe_usage(d.usage));
    case DeltaTag::BlockStart:
      return fmt::format("start {} {} {} {}", kind_name(d.kind), d.index, dec(d.a), dec(d.b));
    case DeltaTag::Text:
      return fmt::format("text {} {}", d.index, dec(d.a));
    case DeltaTag::Thinking:
      return fmt::format("think {} {}", d.index, dec(d.a));
    case DeltaTag::ArgsFragment:
      return fmt::format("args {} {}", d.index, dec(d.a));
    case DeltaTag::SignatureFragment:
      return fmt::format("sig {} {}", d.index, dec(d.a));
    case DeltaTag::WholeBlock:
      return fmt::format("whole {} {} {}", kind_name(d.kind), d.index, d.raw);
    case DeltaTag::Citation:
      return fmt::format("cite {} {}", d.index, d.raw);
    case DeltaTag::BlockStop:
      return fmt::format("stop {}", d.index);
    case DeltaTag::MessageEnd:
      return fmt::format("end {} cleared={}/{}{}",
                         d.stop == StopReason::None ? "none" : stop_reason_word(d.stop),
                         d.cleared_tool_uses, d.cleared_input_tokens, describe_usage(d.usage));
    case DeltaTag::Error:
      return fmt::format("error {}: {}", dec(d.a), dec(d.b));
  }
  return "?";
}

std::string read_fixture(std::string_view name) {
  std::ifstream in(std::string(VX_SOURCE_DIR) + "/tests/fixtures/ai/" + std::string(name),
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> fixture_events(std::string_view stream) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < stream.size()) {
    size_t end = stream.find('\n', pos);
    if (end == std::string_view::npos) end = stream.size();
    std::string_view line = stream.substr(pos, end - pos);
    if (line.starts_with("data: ") && line.substr(6) != "[DONE]") out.emplace_back(line.substr(6));
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> decode_events(Wire wire, const std::vector<std::string>& events,
                                       ReplyDecodeState* state) {
  std::vector<std::string> lines;
  ReplyDecodeState local;
  ReplyDecodeState& st = state ? *state : local;
  auto sink = [&](const ReplyDelta& d) { lines.push_back(describe_delta(d)); };
  for (const std::string& e : events) decode_reply_event(st, wire, sink, e);
  return lines;
}

}  // namespace vx::ai::fixture
