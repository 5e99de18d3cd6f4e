// Search requests and answers.
#include "core/web/search.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "core/web/web_json.h"
#include "json/jsonw.h"

namespace vx::core::web {
namespace {

using K = core::WebService;

std::string_view default_model(K kind) {
  switch (kind) {
    case K::Xai: return "grok-4.20-0309-non-reasoning";
    case K::OpenAi: return "gpt-5-mini";
    case K::Google: return "gemini-3.5-flash-lite";
    case K::OpenRouter: return "google/gemini-2.5-flash-lite";
    case K::Perplexity: return "sonar";
    default: return "";
  }
}

std::string model_of(const WebEngine& e) {
  return e.model.empty() ? std::string(default_model(e.kind)) : e.model;
}

std::string chat_body(const WebEngine& e, std::string_view query, bool plugins) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "model");
  json::jsonw_string_lossy(w, model_of(e));
  json::jsonw_key(w, "messages");
  json::jsonw_begin_array(w);
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "role");
  json::jsonw_string(w, "user");
  json::jsonw_key(w, "content");
  json::jsonw_string_lossy(w, query);
  json::jsonw_end_object(w);
  json::jsonw_end_array(w);
  json::jsonw_key(w, "stream");
  json::jsonw_bool(w, false);
  if (plugins) json::jsonw_raw(w, R"("plugins":[{"id":"web","max_results":5}])");
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

std::string search_body(const WebEngine& e, std::string_view query, bool raw) {
  json::JsonWriter w;
  auto key = [&](std::string_view k) { json::jsonw_key(w, k); };
  auto q = [&] { json::jsonw_string_lossy(w, query); };
  switch (e.kind) {
    case K::OpenRouter: return chat_body(e, query, true);
    case K::Perplexity:
      if (!raw) return chat_body(e, query, false);
      json::jsonw_begin_object(w);
      key("query");
      q();
      key("max_results");
      json::jsonw_i64(w, 5);
      break;
    case K::Xai:
    case K::OpenAi:
      json::jsonw_begin_object(w);
      key("model");
      json::jsonw_string_lossy(w, model_of(e));
      key("input");
      q();
      json::jsonw_raw(w, R"("tools":[{"type":"web_search"}],"stream":false)");
      if (e.kind == K::OpenAi)
        json::jsonw_raw(w, R"("include":["web_search_call.action.sources"],"store":false)");
      break;
    case K::Google:
      json::jsonw_begin_object(w);
      key("contents");
      json::jsonw_begin_array(w);
      json::jsonw_begin_object(w);
      key("role");
      json::jsonw_string(w, "user");
      key("parts");
      json::jsonw_begin_array(w);
      json::jsonw_begin_object(w);
      key("text");
      q();
      json::jsonw_end_object(w);
      json::jsonw_end_array(w);
      json::jsonw_end_object(w);
      json::jsonw_end_array(w);
      json::jsonw_raw(w, R"("tools":[{"google_search":{}}])");
      break;
    case K::Firecrawl:
      json::jsonw_begin_object(w);
      key("query");
      q();
      json::jsonw_raw(w, R"("limit":5,"sources":["web"])");
      break;
    case K::Tavily:
      json::jsonw_begin_object(w);
      key("query");
      q();
      json::jsonw_raw(
          w,
          R"("max_results":5,"search_depth":"basic","include_answer":false,"include_raw_content":false)");
      break;
    case K::Exa:
      json::jsonw_begin_object(w);
      key("query");
      q();
      json::jsonw_raw(w, R"("numResults":5,"type":"auto","contents":{"highlights":true})");
      break;
    default: return {};
  }
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

const WebJsonValue* path(const WebJsonValue* v, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    if (!v) return nullptr;
    v = v->member(k);
  }
  return v;
}

const std::string* str_member(const WebJsonValue& v, std::string_view key) {
  const WebJsonValue* m = v.member(key);
  return m ? m->string() : nullptr;
}

std::optional<uint64_t> read_cost(K kind, const WebJsonValue& root) {
  const WebJsonValue* v = nullptr;
  double mult = 1e12;
  switch (kind) {
    case K::Xai:
      v = path(&root, {"usage", "cost_in_usd_ticks"});
      mult = 100;
      break;
    case K::OpenRouter: v = path(&root, {"usage", "cost"}); break;
    case K::Perplexity: v = path(&root, {"usage", "cost", "total_cost"}); break;
    case K::Exa: v = path(&root, {"costDollars", "total"}); break;
    default: return std::nullopt;
  }
  if (!v || !v->number()) return std::nullopt;
  double amount = *v->number() * mult;
  if (!std::isfinite(amount) || amount < 0 || amount >= 18446744073709551616.0)
    return std::nullopt;
  double rounded = std::round(amount);
  if (rounded >= 18446744073709551616.0) return std::nullopt;
  return static_cast<uint64_t>(rounded);
}

struct HitList {
  std::vector<WebResult>& hits;
  std::map<std::string, size_t, std::less<>> seen;

  void add(const WebJsonValue& v) {
    WebResult r;
    if (const auto* s = v.string()) {
      r.url = *s;
    } else if (v.object()) {
      const std::string* u = str_member(v, "url");
      if (!u || u->empty()) u = str_member(v, "uri");
      if (u) r.url = *u;
      if (const auto* t = str_member(v, "title")) r.title = *t;
      for (auto k : {"snippet", "description", "content"})
        if (const auto* s = str_member(v, k); s && !s->empty() && r.snippet.empty()) r.snippet = *s;
      if (r.snippet.empty()) {
        if (const auto* h = v.member("highlights"); h && h->array()) {
          std::string joined;
          bool first = true;
          for (const auto& e : *h->array())
            if (const auto* s = e.string()) {
              if (!first) joined += '\n';
              joined += *s;
              first = false;
            }
          r.snippet = joined;
        }
        if (r.snippet.empty())
          if (const auto* t = str_member(v, "text")) r.snippet = *t;
      }
      for (auto k : {"date", "published_date", "publishedDate", "page_age"})
        if (const auto* s = str_member(v, k); s && !s->empty() && !r.date) r.date = *s;
    } else {
      return;
    }
    if (r.url.empty()) return;
    if (auto it = seen.find(r.url); it != seen.end()) {
      WebResult& old = hits[it->second];
      if (old.title.empty()) old.title = r.title;
      if (old.snippet.empty()) old.snippet = r.snippet;
      if (!old.date) old.date = r.date;
      return;
    }
    seen.emplace(r.url, hits.size());
    hits.push_back(std::move(r));
  }
  void add_each(const WebJsonValue* v) {
    if (!v || !v->array()) return;
    for (const auto& e : *v->array()) add(e);
  }
  void add_citation(const WebJsonValue& e) {
    if (!e.object()) return;
    const auto* t = e.member("type");
    if (!t || !t->string() || *t->string() != "url_citation") return;
    const WebJsonValue* c = e.member("url_citation");
    add(c ? *c : e);
  }
};

std::string read_chat_answer(const WebJsonValue& root, HitList& hits) {
  const auto* choices = root.member("choices");
  if (!choices || !choices->array() || choices->array()->empty()) return {};
  const auto& first = choices->array()->front();
  const auto* message = first.member("message");
  if (!message || !message->object()) return {};
  if (const auto* a = message->member("annotations"); a && a->array())
    for (const auto& e : *a->array()) hits.add_citation(e);
  const auto* content = str_member(*message, "content");
  return content ? *content : std::string();
}

std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string_view search_kind_message_name(K kind) {
  switch (kind) {
    case K::Xai: return "xAI";
    case K::OpenAi: return "OpenAI";
    case K::Google: return "Google";
    case K::OpenRouter: return "OpenRouter";
    case K::Perplexity: return "Perplexity";
    case K::Firecrawl: return "Firecrawl";
    case K::Brave: return "Brave";
    case K::Tavily: return "Tavily";
    case K::Exa: return "Exa";
    case K::Onion: return "Onion";
    case K::ContextDev: return "context.dev";
    case K::Captcha: return "ruCaptcha";
    default: return "web";
  }
}

std::string_view search_kind_header_name(K kind) {
  switch (kind) {
    case K::Xai: return "xai";
    case K::OpenAi: return "openai";
    case K::Google: return "google";
    case K::OpenRouter: return "openrouter";
    case K::Perplexity: return "perplexity";
    case K::Firecrawl: return "firecrawl";
    case K::Brave: return "brave";
    case K::Tavily: return "tavily";
    case K::Exa: return "exa";
    default: return "web";
  }
}

bool is_search_kind(K kind) {
  return static_cast<int>(kind) <= static_cast<int>(K::Exa);
}

std::string percent_encode_query(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string search_endpoint(const WebEngine& e, bool raw) {
  if (e.endpoint) return *e.endpoint;
  switch (e.kind) {
    case K::Xai: return "https://api.x.ai/v1/responses";
    case K::OpenAi: return "https://api.openai.com/v1/responses";
    case K::Google:
      return "https://generativelanguage.googleapis.com/v1beta/models/" + model_of(e) +
             ":generateContent";
    case K::OpenRouter: return "https://openrouter.ai/api/v1/chat/completions";
    case K::Perplexity:
      return raw ? "https://api.perplexity.ai/search" : "https://api.perplexity.ai/chat/completions";
    case K::Firecrawl: return "https://api.firecrawl.dev/v2/search";
    case K::Brave: return "https://api.search.brave.com/res/v1/web/search";
    case K::Tavily: return "https://api.tavily.com/search";
    case K::Exa: return "https://api.exa.ai/search";
    default: return {};
  }
}

std::expected<WebSearchResults, SearchFailure> build_search_request(
    const WebEngine& e, std::string_view query, bool raw, const platform::CancelFlag* cancel,
    Deadline deadline) {
  std::string_view name = search_kind_message_name(e.kind);
  auto fail = [&](std::string_view why) {
    return std::unexpected(SearchFailure{fmt::format("{}{}", name, why), std::nullopt});
  };
  if (e.key.empty()) return fail(": add an API key to the selected account");
  // Any control byte would break the header line, not only CR and LF.
  for (unsigned char c : e.key)
    if (c < 0x20 || c == 0x7F) return fail(": invalid API key header");
  if (!is_search_kind(e.kind)) return fail(": search is not supported");
  WebRequest r;
  r.url = search_endpoint(e, raw);
  if (e.kind == K::Brave) {
    r.method = "GET";
    r.url += r.url.find('?') == std::string::npos ? "?" : "&";
    r.url += "q=" + percent_encode_query(query) + "&count=5";
  } else {
    r.method = "POST";
    r.body = search_body(e, query, raw);
  }
  r.headers = {{"accept", "application/json"},
               {"accept-encoding", "identity"},
               {"content-type", "application/json"}};
  switch (e.kind) {
    case K::Google: r.headers.push_back({"x-goog-api-key", e.key}); break;
    case K::Brave: r.headers.push_back({"x-subscription-token", e.key}); break;
    case K::Exa: r.headers.push_back({"x-api-key", e.key}); break;
    default: r.headers.push_back({"authorization", "Bearer " + e.key}); break;
  }
  r.cancel = cancel;
  r.deadline = deadline;
  // The endpoint may be an account's own address on this machine; where it sends us on to
  // is checked like any public fetch.
  r.refuse_private_off_origin = true;
  auto answer = web_client_request(r);
  if (!answer) return fail(": request failed (network, cancellation or deadline)");
  return read_search_answer(e.kind, raw, answer->status, answer->body);
}

std::expected<WebSearchResults, SearchFailure> read_search_answer(K kind, bool raw, int status,
                                                                   std::string_view body) {
  std::string_view name = search_kind_message_name(kind);
  auto status_failure = [&](std::optional<uint64_t> cost) {
    std::string_view hint = status == 401   ? "; check the selected account's API key"
                            : status == 402 ? "; check the account's credits or billing"
                            : status == 403 ? "; check the account's permissions"
                            : status == 429 ? "; rate limited or quota exhausted, retry later"
                                            : "";
    return std::unexpected(SearchFailure{fmt::format("{}: HTTP {}{}", name, status, hint), cost});
  };
  bool ok = status >= 200 && status <= 299;
  auto root = parse_web_json(body);
  if (!root) {
    if (ok)
      return std::unexpected(
          SearchFailure{fmt::format("{}: invalid JSON response", name), std::nullopt});
    return status_failure(std::nullopt);
  }
  std::optional<uint64_t> cost = read_cost(kind, *root);
  if (!ok) return status_failure(cost);
  if (!root->object())
    return std::unexpected(
        SearchFailure{fmt::format("{}: invalid response shape", name), std::nullopt});
  const auto* err = root->member("error");
  const auto* success = root->member("success");
  const auto* st = str_member(*root, "status");
  if ((err && !err->is_null()) || (success && success->boolean() && !*success->boolean()) ||
      (st && (*st == "incomplete" || *st == "failed")))
    return std::unexpected(SearchFailure{fmt::format("{}: service reported an error", name), cost});

  WebSearchResults out;
  out.cost = cost;
  HitList hits{out.hits, {}};
  switch (kind) {
    case K::Xai:
    case K::OpenAi: {
      std::vector<std::string> texts;
      const auto* output = root->member("output");
      if (output && output->array()) {
        for (const auto& item : *output->array()) {
          const auto* content = item.member("content");
          if (!content || !content->array()) continue;
          for (const auto& el : *content->array()) {
            const auto* t = str_member(el, "type");
            if (!t || *t != "output_text") continue;
            const auto* text = str_member(el, "text");
            texts.push_back(text ? *text : std::string());
            if (const auto* a = el.member("annotations"); a && a->array())
              for (const auto& an : *a->array()) hits.add_citation(an);
          }
        }
        for (const auto& item : *output->array()) {
          hits.add_each(path(&item, {"action", "sources"}));
          hits.add_each(item.member("results"));
        }
      }
      hits.add_each(root->member("citations"));
      out.answer = join_lines(texts);
      break;
    }
    case K::Google: {
      const auto* candidates = root->member("candidates");
      if (!candidates || !candidates->array() || candidates->array()->empty()) break;
      const auto& c = candidates->array()->front();
      if (!c.object()) break;
      if (const auto* chunks = path(&c, {"groundingMetadata", "groundingChunks"});
          chunks && chunks->array())
        for (const auto& ch : *chunks->array())
          if (const auto* w = ch.member("web")) hits.add(*w);
      std::vector<std::string> texts;
      if (const auto* parts = path(&c, {"content", "parts"}); parts && parts->array())
        for (const auto& p : *parts->array()) {
          const auto* thought = p.member("thought");
          if (thought && thought->boolean() && *thought->boolean()) continue;
          if (const auto* t = str_member(p, "text")) texts.push_back(*t);
        }
      out.answer = join_lines(texts);
      break;
    }
    case K::OpenRouter: out.answer = read_chat_answer(*root, hits); break;
    case K::Perplexity:
      if (raw) {
        hits.add_each(root->member("results"));
      } else {
        hits.add_each(root->member("search_results"));
        hits.add_each(root->member("citations"));
        out.answer = read_chat_answer(*root, hits);
      }
      break;
    case K::Tavily:
    case K::Exa: hits.add_each(root->member("results")); break;
    case K::Firecrawl: hits.add_each(path(&*root, {"data", "web"})); break;
    case K::Brave: hits.add_each(path(&*root, {"web", "results"})); break;
    default: break;
  }
  if (raw) out.answer.clear();
  return out;
}

}  // namespace vx::core::web
