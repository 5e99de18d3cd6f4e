// The turn queue, media checks and the conversation's attachment limits.
#include "core/turn/queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/agent_session.h"
#include "core/permit/shell.h"
#include "core/turn/web_urls.h"
#include "platform/text/unicode_space.h"

namespace vx::core {

namespace {

bool carries_data(const ai::ContentItem& it) {
  return (it.kind == ai::ItemKind::Image || it.kind == ai::ItemKind::Document) && it.data;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A total that would read like the limit is written to the byte.
std::string total_against_limit(uint64_t total, uint64_t limit) {
  std::string shown = format_byte_size(total);
  if (shown == format_byte_size(limit)) return fmt::format("{} B", total);
  return shown;
}

void append_to_history(AgentSession& s, std::vector<ai::ContentItem> items) {
  if (!s.conversation.history.empty() && s.conversation.history.back().role == ai::Role::User) {
    auto& last = s.conversation.history.back().items;
    last.insert(last.end(), std::make_move_iterator(items.begin()),
                std::make_move_iterator(items.end()));
    return;
  }
  s.conversation.history.push_back(ai::Message{ai::Role::User, std::move(items)});
}

// Loads one queued message's attachments; the first one over a limit ends
// the loading of this message.
std::vector<ai::ContentItem> load_queued(AgentSession& s, const std::vector<Attachment>& entry) {
  std::vector<ai::ContentItem> items;
  const AttachmentLimits limits;
  for (const Attachment& a : entry) {
    auto loaded = load_attachment(a, limits);
    if (!loaded) {
      s.conversation.notices.push_back(std::move(loaded.error()));
      continue;
    }
    items.push_back(std::move(*loaded));
    if (auto over =
            check_attachment_budget(items, limits.per_message, kAttachmentBytesPerMessage)) {
      items.pop_back();
      s.conversation.notices.push_back(std::move(*over));
      break;
    }
  }
  return items;
}

}  // namespace

bool drain_turn_queue(AgentSession& s, const TurnEventSink& sink) {
  if (!s.services.queue) return false;
  std::vector<std::string> texts;
  std::vector<std::vector<Attachment>> entries;
  {
    // The texts and their attachments are taken under the texts' mutex as
    // one: a front end that takes its newest words back under it can never
    // leave their images to be paired with other words.
    std::lock_guard lock(s.services.queue->mu);
    texts.swap(s.services.queue->texts);
    if (!texts.empty() && s.services.queued_attachments) {
      // Only as many attachment entries as texts were taken; a surplus stays
      // for the next drain.
      std::lock_guard inner(s.services.queued_attachments->mu);
      auto& all = s.services.queued_attachments->entries;
      const size_t n = std::min(texts.size(), all.size());
      entries.assign(std::make_move_iterator(all.begin()),
                     std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(n)));
      all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  if (texts.empty()) return false;
  std::vector<ai::ContentItem> collected;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::vector<ai::ContentItem> items;
    if (i < entries.size()) items = load_queued(s, entries[i]);
    std::string& text = texts[i];
    if (takes_person_urls(s)) remember_urls_in_text(s, text);
    const bool has_text = !platform::trim_unicode_space(text).empty();
    if (!has_text && items.empty()) continue;
    if (sink) sink(TurnEvent::notice(TurnEventKind::Steered, text));
    for (ai::ContentItem& it : items) collected.push_back(std::move(it));
    if (has_text) collected.push_back(ai::ContentItem::make_text(std::move(text)));
  }
  if (collected.empty()) return false;
  append_to_history(s, std::move(collected));
  return true;
}

std::optional<std::string> check_model_takes_media(std::string_view model, bool takes_media,
                                                   ai::Wire wire, ai::MediaKind kind) {
  const bool document = kind == ai::MediaKind::Pdf;
  if (!takes_media) return fmt::format("{} takes no {}", model, document ? "documents" : "images");
  bool refused = false;
  switch (wire) {
    case ai::Wire::Anthropic:
    case ai::Wire::ChatCompletions:
    case ai::Wire::Responses:
      refused = kind == ai::MediaKind::Heic || kind == ai::MediaKind::Heif;
      break;
    case ai::Wire::Gemini:
      refused = kind == ai::MediaKind::Gif;
      break;
    case ai::Wire::CheckerService:
    case ai::Wire::Cursor:
      refused = true;
      break;
    case ai::Wire::Devin:
      refused = kind == ai::MediaKind::Heic || kind == ai::MediaKind::Heif || document;
      break;
  }
  if (!refused) return std::nullopt;
  std::string_view type = ai::media_type_text(kind);
  std::string sub(type.substr(type.rfind('/') + 1));
  for (char& c : sub)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return fmt::format("{} does not take {}", model, sub);
}

std::optional<std::string> check_attachment_budget(const std::vector<ai::ContentItem>& items,
                                                   uint32_t count_limit, uint64_t byte_limit) {
  uint64_t count = 0;
  uint64_t total = 0;
  for (const ai::ContentItem& it : items) {
    if (!carries_data(it)) continue;
    ++count;
    total = saturating_add(total, it.data->size());
  }
  if (count > count_limit)
    return fmt::format("{} attachments \xE2\x80\x94 over the limit of {} per message", count,
                       count_limit);
  if (total > byte_limit)
    return fmt::format("the attachments together {} \xE2\x80\x94 over the limit of {} per message",
                       total_against_limit(total, byte_limit), format_byte_size(byte_limit));
  return std::nullopt;
}

void check_attachment_limits(AgentSession& s) {
  uint32_t kept = 0;
  uint64_t total = 0;
  std::optional<std::string> reason;
  for (auto m = s.conversation.history.rbegin(); m != s.conversation.history.rend(); ++m) {
    for (auto it = m->items.rbegin(); it != m->items.rend(); ++it) {
      if (!carries_data(*it)) continue;
      total = saturating_add(total, it->data->size());
      if (!reason) {
        if (kept < kAttachmentsPerMessage && total <= kAttachmentBytesPerMessage) {
          ++kept;
          continue;
        }
        reason = kept >= kAttachmentsPerMessage
                     ? fmt::format("the conversation holds more than {} attachments",
                                   kAttachmentsPerMessage)
                     : fmt::format("the attachments in the conversation weigh more than {}",
                                   format_byte_size(kAttachmentBytesPerMessage));
      }
      it->data.reset();
      s.conversation.notices.push_back(fmt::format(
          "attachment {} is no longer being sent on: {} \xE2\x80\x94 from here the model sees a "
          "description",
          it->name, *reason));
    }
  }
}

}  // namespace vx::core
