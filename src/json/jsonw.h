// The one streaming JSON writer: appends tokens to a single growable buffer and places the
// commas itself. It keeps no stack of open containers: the caller opens and closes them in
// a well-formed order. No operation fails; each returns the writer for chaining.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vx::json {

inline constexpr std::size_t kJsonWriterInitialCapacity = 8192;
inline constexpr std::size_t kJsonWriterShrinkAbove = 1024 * 1024;
inline constexpr std::size_t kJsonWriterShrinkTo = 64 * 1024;

// Not thread-safe; one writer per thread, kept and reset for reuse.
struct JsonWriter {
  // The JSON text written so far; UTF-8 when every string passed in is UTF-8.
  std::string buf;
  // A byte offset a caller may record and read back; the writer never reads it.
  std::size_t mark = 0;
  // A value was just completed at the current level: the next value or key needs a comma.
  bool needs_comma = false;
  // When set, a long string is escaped in pieces and this is called after each
  // piece, so that a writer streaming to a file need not hold the whole text.
  void (*drain)(JsonWriter&, void*) = nullptr;
  void* drain_context = nullptr;
  // When set, jsonw_string_lossy offers it each string of at least `splice_from`
  // bytes once the opening quote is written; a true answer means the callee
  // took the text to be escaped later in its place, and only the closing quote
  // follows.
  bool (*splice)(JsonWriter&, std::string_view, void*) = nullptr;
  void* splice_context = nullptr;
  std::size_t splice_from = 0;

  JsonWriter() { buf.reserve(kJsonWriterInitialCapacity); }
  std::string_view text() const { return buf; }
};

JsonWriter& jsonw_begin_object(JsonWriter& w);
JsonWriter& jsonw_end_object(JsonWriter& w);
JsonWriter& jsonw_begin_array(JsonWriter& w);
JsonWriter& jsonw_end_array(JsonWriter& w);
JsonWriter& jsonw_key(JsonWriter& w, std::string_view key);
JsonWriter& jsonw_string(JsonWriter& w, std::string_view text);
// As jsonw_string, with every ill-formed UTF-8 sequence written as U+FFFD.
JsonWriter& jsonw_string_lossy(JsonWriter& w, std::string_view bytes);
JsonWriter& jsonw_i64(JsonWriter& w, std::int64_t v);
JsonWriter& jsonw_u64(JsonWriter& w, std::uint64_t v);
// NaN and infinities as null; whole numbers below 2^53 as integers; otherwise the shortest
// plain decimal (never an exponent) that reads back as the same double.
JsonWriter& jsonw_f64(JsonWriter& w, double v);
JsonWriter& jsonw_bool(JsonWriter& w, bool v);
JsonWriter& jsonw_null(JsonWriter& w);
// Ready-made JSON text, written unchanged as one value.
JsonWriter& jsonw_raw(JsonWriter& w, std::string_view json);
JsonWriter& jsonw_base64_string(JsonWriter& w, std::span<const std::uint8_t> bytes);
JsonWriter& jsonw_base64_string(JsonWriter& w, std::string_view bytes);
// "data:<media type>;base64,<bytes>" as one string value.
JsonWriter& jsonw_data_url(JsonWriter& w, std::string_view media_type, std::string_view bytes);
// Empties the writer for reuse; a buffer grown past 1 MiB shrinks back to 64 KiB.
JsonWriter& jsonw_reset(JsonWriter& w);

// Appends the escaped form of `text` to any string (the rule of jsonw_string, without quotes).
void json_escape_append(std::string& out, std::string_view text);
// The bytes jsonw_string_lossy writes for `bytes` between the quotes; a long
// text is counted by a few threads.
std::size_t json_lossy_escaped_size(std::string_view bytes);
// Where `bytes` may be cut at or just before `want` so that escaping the two
// parts apart writes what escaping them whole does (`bytes.size()` when
// `want` reaches it).
std::size_t json_lossy_cut(std::string_view bytes, std::size_t want);
// The most bytes one byte of text escapes to (a control character's \u00XX).
inline constexpr std::size_t kJsonEscapeMost = 6;
// Writes what jsonw_string_lossy writes for `bytes` between the quotes into
// `out`, which has room for kJsonEscapeMost bytes per byte of `bytes`;
// answers the bytes written.
std::size_t json_escape_lossy_place(char* out, std::string_view bytes);
// Appends the RFC 4648 base64 of `bytes`.
void base64_append(std::string& out, std::string_view bytes);

}  // namespace vx::json
