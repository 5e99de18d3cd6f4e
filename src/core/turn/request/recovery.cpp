// Recovery from a refused request, and the intake of a reply.
#include "core/turn/request/recovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/providers/extra.h"
#include "platform/text/strings.h"

namespace vx::core {
namespace {

bool is_attachment(const ai::ContentItem& it) {
  return it.kind == ai::ItemKind::Image || it.kind == ai::ItemKind::Document;
}

bool has_attachment_data(const ai::Message& m) {
  return std::any_of(m.items.begin(), m.items.end(),
                     [](const ai::ContentItem& it) { return is_attachment(it) && it.data; });
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Drops the data of the message's attachments; the names of those that had
// data are appended in order.
void strip_attachments(ai::Message& m, std::vector<std::string>& names) {
  for (ai::ContentItem& it : m.items) {
    if (!is_attachment(it) || !it.data) continue;
    it.data.reset();
    names.push_back(it.name);
  }
}

// Whether a refusal may point at the attachments, and whether it surely does.
struct MediaVerdict {
  bool may = false;
  bool certain = false;
};

MediaVerdict judge_refusal(const TurnFailure& f) {
  if (f.kind == TurnFailure::Kind::Typed) {
    if (equals_ascii_nocase(f.type, "request_too_large")) return {true, true};
    if (equals_ascii_nocase(f.type, "invalid_argument") ||
        equals_ascii_nocase(f.type, "invalid_request_error"))
      return {true, mentions_media(f.text)};
    return {};
  }
  if (f.kind != TurnFailure::Kind::Provider) return {};
  std::optional<uint16_t> status = status_in_error_text(f.text);
  if (!status) return {};
  switch (*status) {
    case 413:
      return {true, true};
    case 400:
    case 415:
    case 422:
      return {true, mentions_media(f.text)};
    case 404:
      return mentions_media(f.text) ? MediaVerdict{true, true} : MediaVerdict{};
    default:
      return {};
  }
}

void record_window_in_background(std::filesystem::path dir, std::string account, std::string model,
                                 uint64_t window, std::shared_ptr<std::atomic<bool>> done) {
  write_lesson_in_background(
      "vx-window", [dir = std::move(dir), account = std::move(account), model = std::move(model),
                    window, done = std::move(done)] {
        (void)record_context_window(dir, account, model, window);
        if (done) done->store(true);
      });
}

}  // namespace

bool mentions_media(std::string_view text) {
  static constexpr std::array<std::string_view, 10> kWords = {
      "image", "document", "pdf",         "vision", "multimodal",
      "media", "mime",     "inline_data", "`file`", "'file'"};
  std::string lower = ascii_lower(text);
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::optional<uint64_t> parse_count(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && platform::is_space(text[i])) ++i;
  uint64_t value = 0;
  bool digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == ',' || c == '_') continue;
    if (c < '0' || c > '9') break;
    digit = true;
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, uint64_t(c - '0'), &value))
      return std::nullopt;
  }
  if (!digit) return std::nullopt;
  return value;
}

std::optional<uint64_t> window_named_in_failure(std::string_view failure_text) {
  std::string lower = ascii_lower(failure_text);
  std::string_view t = lower;
  static constexpr std::string_view kMaxContext = "maximum context length";
  if (size_t at = t.find(kMaxContext); at != std::string_view::npos) {
    std::string_view after = t.substr(at + kMaxContext.size());
    while (!after.empty() && platform::is_space(after.front())) after.remove_prefix(1);
    if (after.starts_with("is")) return parse_count(after.substr(2));
    // "128,000 maximum context length": the number just before the words.
    std::string_view before = t.substr(0, at);
    while (!before.empty() && platform::is_space(before.back())) before.remove_suffix(1);
    size_t start = before.size();
    while (start > 0 &&
           ((before[start - 1] >= '0' && before[start - 1] <= '9') || before[start - 1] == ','))
      --start;
    return parse_count(before.substr(start));
  }
  if (size_t at = t.find("maximum"); at != std::string_view::npos) {
    std::string_view before = t.substr(0, at);
    size_t gt = before.rfind('>');
    if (gt == std::string_view::npos) return std::nullopt;
    std::string_view rest = before.substr(gt + 1);
    while (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
    return parse_count(rest);
  }
  return std::nullopt;
}

TurnFailure recover_from_rejection(AgentSession& s, TurnFailure failure, uint32_t step,
                                   std::shared_ptr<std::atomic<bool>> window_written) {
  if (failure.kind == TurnFailure::Kind::Provider || failure.kind == TurnFailure::Kind::Typed) {
    std::string text = fmt_turn_failure(failure);
    if (is_context_overflow_error(text)) {
      std::optional<uint64_t> window = window_named_in_failure(text);
      if (window && *window >= 1000 && s.choice.config_dir)
        record_window_in_background(*s.choice.config_dir, s.choice.account, s.choice.model, *window,
                                    std::move(window_written));
    }
  }

  if (step != 1 &&
      (s.conversation.history.empty() || s.conversation.history.back().role != ai::Role::User ||
       !has_attachment_data(s.conversation.history.back())))
    return failure;

  MediaVerdict verdict = judge_refusal(failure);
  if (!verdict.may) return failure;

  ai::Message* newest_user = nullptr;
  for (auto it = s.conversation.history.rbegin(); it != s.conversation.history.rend(); ++it) {
    if (it->role == ai::Role::Assistant) continue;
    newest_user = &*it;
    break;
  }
  std::vector<std::string> names;
  if (newest_user && has_attachment_data(*newest_user)) {
    strip_attachments(*newest_user, names);
  } else if (verdict.certain) {
    for (ai::Message& m : s.conversation.history) strip_attachments(m, names);
  } else {
    return failure;
  }
  if (names.empty()) return failure;

  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += names[i];
  }
  s.conversation.notices.push_back(
      "the provider rejected the request with the attachments \xE2\x80\x94 from here a "
      "description goes out: " +
      joined);
  failure.text += '\n';
  failure.text += kAttachmentsReplacedHint;
  return failure;
}

bool drop_unfinished_items(AgentSession& s, ai::Message reply, ai::StopReason stop) {
  if (stop == ai::StopReason::None && s.cancelled()) {
    std::erase_if(reply.items, [](const ai::ContentItem& it) {
      if (it.kind == ai::ItemKind::Text || it.kind == ai::ItemKind::Server) return false;
      return !(it.kind == ai::ItemKind::Thinking && !it.signature.empty());
    });
  }
  if (reply.items.empty()) return false;
  const bool calls = std::any_of(reply.items.begin(), reply.items.end(),
                                 [](const auto& it) { return it.kind == ai::ItemKind::ToolUse; });
  s.conversation.history.push_back(std::move(reply));
  return calls;
}

}  // namespace vx::core
