// Speed and allocations of the JSON reader and writer on provider-sized inputs: a pull-read,
// a skip and a strict check of a 10 MB document shaped like a provider's answers, and
// writing a 1 MB request body. Reports bytes per second and heap allocations per iteration.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "json/json.h"
#include "json/jsonw.h"

#include "alloc_count.h"


namespace {

using namespace vx::json;

// An array of chat-completion-like chunks and message objects: nested objects, tool
// calls with escaped argument text, usage numbers, floats and non-ASCII text.
std::string provider_document(std::size_t target) {
  std::string doc = "[";
  for (int i = 0; doc.size() < target; ++i) {
    if (i) doc += ",\n";
    doc += R"({"id":"chatcmpl-)" + std::to_string(1000000 + i) +
           R"(","object":"chat.completion.chunk","created":1734567890,"model":"model-large-2026",)"
           R"("choices":[{"index":0,"delta":{"role":"assistant","content":"Here is the next part )"
           R"(of the answer, with a quote \" and a line\nbreak and caf\u00e9 and \u00fcber text )"
           R"(that goes on for a while to look like real streamed prose."},)"
           R"("logprobs":null,"finish_reason":null}],"usage":{"prompt_tokens":)" +
           std::to_string(1200 + i % 97) + R"(,"completion_tokens":)" + std::to_string(i % 500) +
           R"(,"total_tokens":)" + std::to_string(1700 + i) +
           R"(,"cost":0.00123},"tool_calls":[{"id":"call_)" + std::to_string(i) +
           R"(","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"src/)"
           R"(main.cpp\",\"offset\":120,\"limit\":400}"}}],"system_fingerprint":"fp_)" +
           std::to_string(i % 13) + R"(","flags":[true,false,null,1.5e3,-0.25]})";
  }
  doc += "]";
  return doc;
}

const std::string& document() {
  static const std::string doc = provider_document(10 * 1024 * 1024);
  return doc;
}

// Reads one value the way a decoder does: objects key by key, strings as slices, numbers
// parsed, everything visited. Returns a checksum so nothing is optimised away.
std::uint64_t pull(JsonCursor& c, int depth);

std::uint64_t pull_value(JsonCursor& c, int depth) {
  while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\n')) ++c.pos;
  if (c.pos >= c.text.size()) std::abort();
  switch (c.text[c.pos]) {
    case '{':
    case '[':
      return pull(c, depth + 1);
    case '"': {
      auto s = json_read_string(c);
      if (!s) std::abort();
      return s->text.size();
    }
    case 't':
    case 'f':
      return *json_read_bool(c) ? 1 : 0;
    case 'n':
      if (!json_read_null(c)) std::abort();
      return 0;
    default: {
      auto v = json_read_f64(c);
      if (!v) std::abort();
      return static_cast<std::uint64_t>(*v);
    }
  }
}

std::uint64_t pull(JsonCursor& c, int depth) {
  std::uint64_t sum = 0;
  if (c.text[c.pos] == '{') {
    if (!json_begin_object(c)) std::abort();
    for (;;) {
      auto k = json_next_key(c);
      if (!k) std::abort();
      if (!*k) break;
      if (json_string_equals(**k, "usage")) sum += 7;
      sum += pull_value(c, depth);
    }
  } else {
    if (!json_begin_array(c)) std::abort();
    for (;;) {
      auto more = json_next_element(c);
      if (!more) std::abort();
      if (!*more) break;
      sum += pull_value(c, depth);
    }
  }
  return sum;
}

void BM_JsonPullRead(benchmark::State& state) {
  const std::string& doc = document();
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    JsonCursor c(doc);
    benchmark::DoNotOptimize(pull(c, 0));
    allocs += g_allocations.load() - before;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["allocs_per_iter"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JsonPullRead)->Unit(benchmark::kMillisecond);

void BM_JsonSkip(benchmark::State& state) {
  const std::string& doc = document();
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    JsonCursor c(doc);
    if (!json_skip_value(c)) std::abort();
    benchmark::DoNotOptimize(c.pos);
    allocs += g_allocations.load() - before;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["allocs_per_iter"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JsonSkip)->Unit(benchmark::kMillisecond);

// The strict check a JSON-RPC line goes through, on the same document: it should stay
// within a small factor of the lenient skip, and allocate nothing.
void BM_JsonCheck(benchmark::State& state) {
  const std::string& doc = document();
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    if (!json_check_text(doc)) std::abort();
    allocs += g_allocations.load() - before;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["allocs_per_iter"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JsonCheck)->Unit(benchmark::kMillisecond);

// A request body of about 1 MB: a conversation of messages with prose, code with quotes and
// line breaks, tool calls with raw argument JSON, and numbers. The writer is kept and reset
// between iterations, as the session does.
void write_body(JsonWriter& w) {
  static const std::string prose(
      "A paragraph of ordinary answer text, long enough to look like a model's reply, with "
      "some punctuation, numbers like 42 and a word in Cyrillic: \xD0\xBF\xD1\x80\xD0\xB8\xD0"
      "\xB2\xD0\xB5\xD1\x82. ");
  static const std::string code(
      "int main() {\n\tstd::printf(\"hello, %s\\n\", name);\n\treturn 0;\n}\n");
  jsonw_begin_object(w);
  jsonw_key(w, "model");
  jsonw_string(w, "model-large-2026");
  jsonw_key(w, "max_tokens");
  jsonw_u64(w, 32000);
  jsonw_key(w, "temperature");
  jsonw_f64(w, 0.7);
  jsonw_key(w, "messages");
  jsonw_begin_array(w);
  // Stop near 1 MB so that the kept buffer stays within the 1 MiB that reset keeps.
  for (int i = 0; w.buf.size() < 1000 * 1000; ++i) {
    jsonw_begin_object(w);
    jsonw_key(w, "role");
    jsonw_string(w, i % 2 ? "assistant" : "user");
    jsonw_key(w, "content");
    jsonw_begin_array(w);
    jsonw_begin_object(w);
    jsonw_key(w, "type");
    jsonw_string(w, "text");
    jsonw_key(w, "text");
    jsonw_string(w, i % 3 ? prose : code);
    jsonw_end_object(w);
    jsonw_begin_object(w);
    jsonw_key(w, "type");
    jsonw_string(w, "tool_use");
    jsonw_key(w, "id");
    jsonw_string(w, "toolu_01ABCDEF");
    jsonw_key(w, "input");
    jsonw_raw(w, R"({"path":"src/main.cpp","limit":400})");
    jsonw_key(w, "tokens");
    jsonw_i64(w, 1234 + i);
    jsonw_key(w, "score");
    jsonw_f64(w, 0.125 + i);
    jsonw_end_object(w);
    jsonw_end_array(w);
    jsonw_end_object(w);
  }
  jsonw_end_array(w);
  jsonw_end_object(w);
}

void BM_JsonWriteBody(benchmark::State& state) {
  JsonWriter w;
  std::uint64_t allocs = 0, bytes = 0;
  write_body(w);  // the first body grows the kept buffer
  for (auto _ : state) {
    jsonw_reset(w);
    const std::uint64_t before = g_allocations.load();
    write_body(w);
    allocs += g_allocations.load() - before;
    bytes += w.buf.size();
    benchmark::DoNotOptimize(w.buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["allocs_per_iter"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JsonWriteBody)->Unit(benchmark::kMicrosecond);

}  // namespace
