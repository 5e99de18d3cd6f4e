#include "core/crew/advice.h"

#include <fmt/format.h>

#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace vx::core {
namespace {

// The walk takes entries while their cost stays within this; each costs its
// length plus 2 (the blank line between entries).
constexpr size_t kWalkBudget = 49152;
constexpr size_t kCostLimit = 49107;
constexpr size_t kLongEntry = 49105;
constexpr size_t kEntryCut = 49101;
constexpr size_t kCallBlock = 240;
constexpr size_t kCallCut = 237;

// The first `n` bytes at a character boundary, then "…".
std::string cut_at_char(std::string_view text, size_t n) {
  n = std::min(n, text.size());
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "\xE2\x80\xA6";
}

std::optional<std::string> block_text(const ai::ContentItem& item) {
  switch (item.kind) {
    case ai::ItemKind::Text:
    case ai::ItemKind::Server:
      return std::string(platform::trim_spaces(item.text));
    case ai::ItemKind::ToolUse: {
      std::string call = fmt::format("\xC2\xB7 {} {}", item.name, item.arguments);
      if (call.size() > kCallBlock) call = cut_at_char(call, kCallCut);
      return call;
    }
    case ai::ItemKind::Image:
    case ai::ItemKind::Document:
      return fmt::format("[attachment {}]", item.name);
    case ai::ItemKind::Thinking:
    case ai::ItemKind::ToolResult:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> entry_of(const ai::Message& m) {
  std::string entry = m.role == ai::Role::User ? "Human:" : "Assistant:";
  bool any = false;
  for (const auto& item : m.items) {
    std::optional<std::string> text = block_text(item);
    if (!text) continue;
    entry += any ? '\n' : ' ';
    entry += *text;
    any = true;
  }
  if (!any) return std::nullopt;
  return entry;
}

}  // namespace

ConversationTail conversation_tail(const std::vector<ai::Message>& history) {
  ConversationTail tail;
  std::vector<std::string> newest_first;
  size_t cost = 0;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    std::optional<std::string> entry = entry_of(*it);
    if (!entry) continue;
    const size_t own = entry->size() + 2;
    if (cost + own > kWalkBudget) {
      if (newest_first.empty()) {
        cost += own;
        newest_first.push_back(std::move(*entry));
      }
      tail.cut = true;
      break;
    }
    cost += own;
    newest_first.push_back(std::move(*entry));
  }
  while (cost >= kCostLimit && newest_first.size() > 1) {
    cost -= newest_first.back().size() + 2;
    newest_first.pop_back();
    tail.cut = true;
  }
  if (newest_first.size() == 1 && newest_first.front().size() >= kLongEntry)
    newest_first.front() = cut_at_char(newest_first.front(), kEntryCut);
  tail.entries.assign(newest_first.rbegin(), newest_first.rend());
  return tail;
}

std::string advice_prompt(const ConversationTail& tail, std::string_view question) {
  std::string out;
  if (!tail.entries.empty()) {
    out =
        "The tail of the working model's conversation with the human (tool results and thinking "
        "are left out \xE2\x80\x94 read what you need yourself):\n";
    if (tail.cut) out += "\n[\xE2\x80\xA6 the start of the conversation is omitted]";
    for (const auto& e : tail.entries) {
      out += "\n\n";
      out += e;
    }
    out += "\n\n---\n\n";
  }
  out += "The human's question to you:\n";
  out += platform::trim_spaces(question);
  return out;
}

std::string advice_note(std::string_view model, std::string_view question,
                        std::string_view answer) {
  return fmt::format(
      "[Advice from model {} on the question \"{}\"]\n{}\n[This is another model's opinion, not a "
      "verified fact: check it against the code.]",
      model, platform::trim_spaces(question), platform::trim_spaces(answer));
}

}  // namespace vx::core
