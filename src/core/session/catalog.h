// The per-project session catalogue: one JSON line per session with what a
// list of sessions shows, so lists need not open every log. It is a cache:
// it only grows between rewrites, and it never makes an operation fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/session/index.h"

namespace vx::core::session {

struct CatalogEntry {
  std::string id;
  std::string path;
  std::string title;
  std::string asked;
  std::string answered;
  std::string model;
  uint64_t requests = 0;
  uint64_t last = 0;
  bool summarized = false;
  uint64_t records = 0;
  uint64_t used = 0;
  bool operator==(const CatalogEntry&) const = default;
};

// Brings the catalogue up to date with the directory and returns at most
// `limit` entries, most recently used first.
std::vector<CatalogEntry> refresh_catalog(const std::string& dir, size_t limit, bool include_empty);

// The log of the most recently used session; none when there is none.
std::optional<std::string> most_recent_session(const std::string& dir);

// A stub line for a log just created (with the directory's times before and
// after, in ns) or reopened.
void append_catalog_stub(const std::string& log_path,
                         std::optional<std::pair<uint64_t, uint64_t>> dir_times);

// Summarizes the log and appends its full line. `entries` and `long_records`,
// when the caller holds them (the writer at exit), spare reading the index and
// the long records again; `start` says what lies before entries that are only
// the end of the index.
void update_catalog_entry(const std::string& log_path, uint64_t used_ms,
                          const std::vector<LogIndexEntry>* entries = nullptr,
                          const std::vector<LongRecordNote>* long_records = nullptr,
                          const IndexHead* start = nullptr);

void write_catalog_entry(uint64_t size, uint64_t used, const CatalogEntry& e, std::string& out);
void append_catalog_line(const std::string& dir, std::string_view bytes);

// One log read into an entry: its size and the entry (used = the mtime).
std::optional<std::pair<uint64_t, CatalogEntry>> summarize_log(
    const std::string& log_path, const std::vector<LogIndexEntry>* entries = nullptr,
    const std::vector<LongRecordNote>* long_records = nullptr, const IndexHead* start = nullptr);

// Modification time in ns since the epoch; none when unknown.
std::optional<uint64_t> file_mtime_ns(const std::string& path);

}  // namespace vx::core::session
