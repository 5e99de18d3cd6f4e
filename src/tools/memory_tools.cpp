// The memory tools' order of work and words.
#include "tools/memory_tools.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/memory/store.h"
#include "platform/unicode_space.h"
#include "tools/args.h"

namespace vx::tools {
namespace {

using Scope = MemoryService::Scope;
using Fact = MemoryService::Fact;

std::string_view scope_word(Scope s) {
  return s == Scope::Project ? "project" : "global";
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

const Fact* live_fact(MemoryService& m, Scope s, std::string_view key) {
  for (const auto& f : m.facts(s))
    if (f.key == key) return f.deleted ? nullptr : &f;
  return nullptr;
}

const Fact* last_record(MemoryService& m, Scope s, std::string_view key) {
  for (const auto& f : m.facts(s))
    if (f.key == key) return &f;
  return nullptr;
}

size_t live_count(MemoryService& m, Scope s) {
  return static_cast<size_t>(std::count_if(m.facts(s).begin(), m.facts(s).end(),
                                           [](const Fact& f) { return !f.deleted; }));
}

}  // namespace

std::expected<std::string, std::string> normalize_memory_key(std::string_view key_in) {
  return core::memory::normalize_memory_key(key_in);
}

core::ToolOutput tool_memory_search(MemoryService& m, std::string_view query,
                                    const std::string* key) {
  bool reloaded = false;
  std::string text;
  {
    std::lock_guard lock(m.memory_mutex());
    reloaded = m.reload_if_changed(Scope::Project);
    reloaded = m.reload_if_changed(Scope::Global) || reloaded;
    if (key && !platform::trim_unicode_space_unchecked(*key).empty()) {
      std::string k(platform::trim_unicode_space_unchecked(*key));
      std::transform(k.begin(), k.end(), k.begin(),
                     [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
      const Fact* f = last_record(m, Scope::Project, k);
      if (!f) f = last_record(m, Scope::Global, k);
      if (!f) {
        text = fmt::format("no fact `{}`", k);
      } else if (f->deleted) {
        text = fmt::format("`{}` was deleted from the {} memory (revision {})", k,
                           scope_word(f->scope), f->revision);
      } else {
        text = m.format_fact_line(*f);
      }
    } else {
      auto words = m.query_words(query);
      struct Hit {
        const Fact* fact;
        int score;
      };
      std::vector<Hit> hits;
      for (Scope s : {Scope::Project, Scope::Global}) {
        for (const auto& f : m.facts(s)) {
          if (f.deleted) continue;
          int score = 0;
          for (const auto& w : words) {
            if (std::find(f.key_words.begin(), f.key_words.end(), w) != f.key_words.end()) {
              score += 3;
            } else if (std::find(f.text_words.begin(), f.text_words.end(), w) !=
                       f.text_words.end()) {
              score += 1;
            }
          }
          if (score > 0 || words.empty()) hits.push_back({&f, score});
        }
      }
      if (hits.empty()) {
        text = fmt::format("no fact matches; the memory holds {}",
                           live_count(m, Scope::Project) + live_count(m, Scope::Global));
      } else {
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
          if (a.score != b.score) return a.score > b.score;
          if (a.fact->scope != b.fact->scope) return a.fact->scope == Scope::Project;
          return a.fact->at > b.fact->at;
        });
        for (size_t i = 0; i < hits.size() && i < 10; ++i)
          text += m.format_fact_line(*hits[i].fact);
        if (hits.size() > 10)
          text += fmt::format("… {} more match: narrow the query\n", hits.size() - 10);
      }
    }
  }
  if (reloaded) m.notify_listener();
  return core::ToolOutput::ok(std::move(text));
}

core::ToolOutput tool_memory_write(MemoryService& m, std::string_view key_in, std::string_view text,
                                   std::string_view source, std::string_view scope_in,
                                   bool deleted) {
  std::string_view scope_text = platform::trim_unicode_space_unchecked(scope_in);
  Scope scope;
  if (scope_text.empty() || scope_text == "project") {
    scope = Scope::Project;
  } else if (scope_text == "global") {
    scope = Scope::Global;
  } else {
    return core::ToolOutput::error(fmt::format("scope `{}`: project or global", scope_text));
  }
  auto key = normalize_memory_key(key_in);
  if (!key) return core::ToolOutput::error(key.error());
  std::string_view t = platform::trim_unicode_space_unchecked(text),
                   s = platform::trim_unicode_space_unchecked(source);
  if (!deleted) {
    if (t.empty()) return core::ToolOutput::error("text: one assertion is needed");
    if (s.empty())
      return core::ToolOutput::error(
          "source: name where it comes from — path:line, a commit, a doc");
    if (char_count(t) > 600) {
      return core::ToolOutput::error(
          fmt::format("text: {} characters, at most {}: shorten it, or split distinct assertions "
                      "into keys of their own",
                      char_count(t), 600));
    }
    if (char_count(s) > 240)
      return core::ToolOutput::error(fmt::format("source: at most {} characters", 240));
    if (m.looks_like_credential(*key, t, s))
      return core::ToolOutput::error("not remembered: it contains what looks like a credential");
  }
  auto file_lock = m.lock_file(scope);
  if (!file_lock) return core::ToolOutput::error(file_lock.error());

  std::string answer;
  std::optional<uint64_t> before_rev, after_rev;
  {
    std::lock_guard lock(m.memory_mutex());
    m.reload_if_changed(scope);
    const Fact* live = live_fact(m, scope, *key);
    if (live) before_rev = live->revision;
    if (deleted && !live) {
      return core::ToolOutput::error(
          fmt::format("no fact `{}` to delete in the {} memory", *key, scope_word(scope)));
    }
    if (!deleted && live && live->text == t && live->source == s) {
      return core::ToolOutput::ok(
          fmt::format("`{}` already says that (revision {})", *key, live->revision));
    }
    if (!deleted && !live && live_count(m, scope) >= 500) {
      return core::ToolOutput::error(
          fmt::format("the {} memory is full ({} facts): delete stale ones (deleted: true) or fold "
                      "this into an existing key",
                      scope_word(scope), 500));
    }
    const Fact* last = last_record(m, scope, *key);
    Fact record;
    record.key = *key;
    record.revision = last ? last->revision + 1 : 1;
    record.text = std::string(t);
    record.source = std::string(s);
    record.deleted = deleted;
    record.scope = scope;
    auto written = m.append_record(scope, record);
    if (!written) return core::ToolOutput::error(written.error());
    answer = deleted ? fmt::format("deleted `{}` from the {} memory", *key, scope_word(scope))
                     : fmt::format("remembered `{}` ({}, revision {})", *key, scope_word(scope),
                                   record.revision);
    if (const Fact* now = live_fact(m, scope, *key)) after_rev = now->revision;
  }
  m.count(!before_rev && after_rev, before_rev && after_rev && *before_rev != *after_rev,
          before_rev && !after_rev);
  m.notify_listener();
  return core::ToolOutput::ok(std::move(answer));
}

}  // namespace vx::tools
