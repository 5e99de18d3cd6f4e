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
size_t estimated_body_bytes(const RequestParams& p) {
  size_t n = 4096 + p.system.size();
  for (const ToolSpec& t : p.tools) n += 128 + t.name.size() + t.description.size() + t.schema.size();
  for (const Message& m : p.messages)
    for (const ContentItem& i : m.items) {
      n += 128 + i.text.size() + i.signature.size() + i.id.size() + i.name.size() +
           i.arguments.size() + i.note.size();
      if (i.data) n += i.data->size() / 3 * 4 + 4;
    }
  return n + n / 16;
}

}  // namespace

std::expected<std::string, BodyError> build_request_body(Wire wire, const RequestParams& p,
                                                         DevinConversation* devin,
                                                         std::string buffer) {
  json::JsonWriter w;
  if (buffer.capacity() > w.buf.capacity()) w.buf.swap(buffer);
  json::jsonw_reset(w);
  w.buf.reserve(estimated_body_bytes(p));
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

}  // namespace vx::ai
