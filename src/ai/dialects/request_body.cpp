// The request body of any wire.
#include "ai/dialects/request_body.h"

#include "ai/dialects/devin.h"
#include "ai/dialects/request_anthropic.h"
#include "ai/dialects/request_gemini.h"
#include "ai/dialects/request_openai.h"
#include "ai/transport/url.h"
#include "json/jsonw.h"
#include "platform/pages.h"

namespace vx::ai {
namespace {

// About the body's final size: written into a buffer that large, a body of
// megabytes grows in place, where each doubling would copy it into fresh
// pages (dear on a virtual machine).
size_t estimated_body_bytes(const RequestParams& p, size_t spliced_from) {
  size_t n = 4096 + p.system.size();
  for (const ToolSpec& t : p.tools)
    n += 128 + t.name.size() + t.description.size() + t.schema.size();
  for (const Message& m : p.messages)
    for (const ContentItem& i : m.items) {
      n += 128 + (i.text.size() < spliced_from ? i.text.size() : 0) + i.signature.size() +
           i.id.size() + i.name.size() + i.arguments.size() + i.note.size();
      if (i.data) n += i.data->size() / 3 * 4 + 4;
    }
  return n + n / 16;
}

// The message items' long texts, found again by place when the writer meets
// them, so that a splice can hold the text itself rather than a view of it.
struct SpliceTable {
  std::vector<const platform::SharedText*> texts;
  std::vector<BodySplice>* splices = nullptr;
};

bool take_splice(json::JsonWriter& w, std::string_view bytes, void* context) {
  auto& table = *static_cast<SpliceTable*>(context);
  for (const platform::SharedText* t : table.texts) {
    if (t->data() != bytes.data() || t->size() != bytes.size()) continue;
    // Sized once for the conversation, or by the tool that made it.
    std::optional<size_t> escaped = t->escaped_size();
    if (!escaped) {
      escaped = json::json_lossy_escaped_size(bytes);
      t->keep_escaped_size(*escaped);
    }
    table.splices->push_back({w.buf.size(), *t, *escaped});
    return true;
  }
  return false;
}

std::expected<std::string, BodyError> build_body(Wire wire, const RequestParams& p,
                                                 DevinConversation* devin, std::string buffer,
                                                 SpliceTable* table) {
  json::JsonWriter w;
  if (buffer.capacity() > w.buf.capacity()) w.buf.swap(buffer);
  json::jsonw_reset(w);
  if (table && wire != Wire::Devin) {
    w.splice = take_splice;
    w.splice_context = table;
    w.splice_from = kSpliceTextFrom;
  }
  w.buf.reserve(estimated_body_bytes(p, w.splice ? kSpliceTextFrom : SIZE_MAX));
  platform::map_for_writing(w.buf.data(), w.buf.capacity());
  switch (wire) {
    case Wire::Anthropic:
      (void)build_anthropic_request(w, p);
      break;
    case Wire::ChatCompletions:
      (void)build_chat_completions_request(w, p);
      break;
    case Wire::Gemini:
      (void)build_gemini_request(w, p);
      break;
    case Wire::Responses:
      (void)build_responses_request(w, p);
      break;
    case Wire::Devin: {
      if (!devin) return std::unexpected(BodyError::NoConversation);
      if (devin->conversation_id.empty()) {
        devin->conversation_id = new_uuid_v4();
        devin->request_id = new_uuid_v4();
      }
      std::string scratch, nested;
      build_devin_request(w.buf, scratch, nested, p, devin->conversation_id, devin->request_id);
      break;
    }
    case Wire::CheckerService:
    case Wire::Cursor:
      return std::unexpected(BodyError::ChoiceWire);
  }
  return std::move(w.buf);
}

}  // namespace

std::expected<std::string, BodyError> build_request_body(Wire wire, const RequestParams& p,
                                                         DevinConversation* devin,
                                                         std::string buffer) {
  return build_body(wire, p, devin, std::move(buffer), nullptr);
}

std::expected<SplicedBody, BodyError> build_request_pieces(Wire wire, const RequestParams& p,
                                                           DevinConversation* devin,
                                                           std::string buffer) {
  SplicedBody body;
  SpliceTable table;
  table.splices = &body.splices;
  for (const Message& m : p.messages)
    for (const ContentItem& i : m.items)
      if (i.text.size() >= kSpliceTextFrom) table.texts.push_back(&i.text);
  std::expected<std::string, BodyError> literal =
      build_body(wire, p, devin, std::move(buffer), &table);
  if (!literal) return std::unexpected(literal.error());
  body.literal = std::move(*literal);
  return body;
}

}  // namespace vx::ai
