// The byte layout of the code index file index.v3.bin: header, sections,
// records, posting encodings, the order of its file table, and its errors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vx::tools::index {

struct Refusal;

inline constexpr std::string_view kIndexMagic = "vexmoori";
inline constexpr uint32_t kIndexVersion = 3;
inline constexpr std::string_view kIndexFileName = "index.v3.bin";
inline constexpr size_t kHeaderSize = 256;
inline constexpr size_t kSectionCount = 11;
inline constexpr size_t kFileEntrySize = 32;
inline constexpr size_t kGramEntrySize = 16;
inline constexpr size_t kSymbolEntrySize = 16;
inline constexpr size_t kTermEntrySize = 8;
inline constexpr size_t kGramFenceStep = 128;
inline constexpr size_t kTermFenceStep = 128;
inline constexpr size_t kSymbolFenceStep = 64;
inline constexpr uint64_t kTextLimit = 8ull << 20;

enum Section : size_t {
  kFiles = 0,
  kPaths = 1,
  kGrams = 2,
  kGramPostings = 3,
  kSymbols = 4,
  kSymbolNames = 5,
  kGramFence = 6,
  kSymbolFence = 7,
  kTerms = 8,
  kTermPostings = 9,
  kTermFence = 10,
};

enum class IndexErrorKind : uint8_t {
  Io,           // the operating system refused; sys_errno says why
  UnexpectedEof,
  Interrupted,  // a cancelled build
  Other,        // a refused build
  InvalidData,  // a damaged index file
  WouldBlock,   // the lock was not had in time
  InvalidInput,      // a rule or a .gitignore the index will not touch
  PermissionDenied,  // a .gitignore that is read-only or someone else's
};

struct IndexError {
  IndexError() = default;
  IndexError(IndexErrorKind k, int e, std::string text, std::shared_ptr<const Refusal> r = nullptr)
      : kind(k), sys_errno(e), message(std::move(text)), refusal(std::move(r)) {}
  IndexErrorKind kind = IndexErrorKind::Io;
  int sys_errno = 0;
  std::string message;  // a whole sentence for the person
  // A refused build's advice (kind Other); the message is its text.
  std::shared_ptr<const Refusal> refusal;
};

// "the code index: " and the text, of the invalid-data kind.
IndexError make_index_error(std::string_view text);
IndexError io_index_error(int sys_errno, std::string_view what);

struct IndexFileEntry {
  uint32_t path_offset = 0;
  uint16_t path_length = 0;
  uint8_t status = 0;  // 1: read whole as text and indexed
  uint8_t language = 0;
  uint64_t size = 0;
  uint64_t mtime_ns = 0;
  uint64_t hash = 0;
};

// Relative paths compared component by component (split at every '/'),
// each component as bytes; a proper prefix of components comes first.
int compare_index_paths(std::string_view a, std::string_view b);

// The byte fold of gram keys: ASCII capitals lowered, every other byte kept.
inline constexpr auto kGramFold = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();

// The gram key of three content bytes, ASCII capitals folded.
inline uint32_t gram_key(unsigned char b0, unsigned char b1, unsigned char b2) {
  return (uint32_t{kGramFold[b0]} << 16) | (uint32_t{kGramFold[b1]} << 8) | kGramFold[b2];
}

// The bucket of a weighted term count, and the count a reader uses for it.
uint8_t tf_code(uint32_t count);
float tf_value(uint8_t code);

void put_u16(std::string& out, uint16_t v);
void put_u32(std::string& out, uint32_t v);
void put_u64(std::string& out, uint64_t v);
void put_varint(std::string& out, uint64_t v);
uint16_t get_u16(const char* p);
uint32_t get_u32(const char* p);
uint64_t get_u64(const char* p);

// Walks the varints of a posting list; an incomplete last varint is ignored.
class VarintReader {
 public:
  explicit VarintReader(std::string_view bytes) : bytes_(bytes) {}
  bool next(uint64_t& value);

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace vx::tools::index
