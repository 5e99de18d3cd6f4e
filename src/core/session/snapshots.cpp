#include "core/session/snapshots.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/files.h"

namespace vx::core {

namespace {

bool same_path(const std::string& a, const std::string& b) {
  return a == b || std::filesystem::path(a) == std::filesystem::path(b);
}

// XXH64 of what a regular file holds now, read a piece at a time whatever its
// size; none for anything else or a failed read.
std::optional<uint64_t> present_fingerprint(const std::string& path) {
  auto fd = platform::open_regular_file(path);
  if (!fd) return std::nullopt;
  XXH64_state_t* state = XXH64_createState();
  XXH64_reset(state, 0);
  char buf[65536];
  std::optional<uint64_t> out;
  for (;;) {
    ssize_t r = ::read(fd->get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) {
      out = XXH64_digest(state);
      break;
    }
    XXH64_update(state, buf, static_cast<size_t>(r));
  }
  XXH64_freeState(state);
  return out;
}

}  // namespace

void SnapshotJournal::snapshot_before_write(const std::string& path) {
  std::lock_guard lock(mu_);
  for (const FileSnapshot& e : entries_)
    if (e.mark == mark_ && same_path(e.path, path)) return;
  FileSnapshot snap;
  snap.path = path;
  snap.mark = mark_;
  // Only a regular file within the limit is read: anything else is not kept,
  // and the tool answers for such a path itself.
  struct stat st;
  if (auto fd = platform::open_regular_file(path); !fd) {
    snap.before = fd.error() == ENOENT ? SnapshotBefore::Absent : SnapshotBefore::NotKept;
  } else if (::fstat(fd->get(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= file_limit_) {
    // One byte more tells a file that grew past the limit since its size was looked at.
    if (auto bytes = platform::read_fd_head(fd->get(), file_limit_ + 1);
        bytes && bytes->size() <= file_limit_) {
      snap.before = SnapshotBefore::Kept;
      snap.bytes = std::move(*bytes);
      kept_ += snap.bytes.size();
    }
  }
  entries_.push_back(std::move(snap));
  // Over the budget the oldest contents go first. An absent file holds no
  // bytes: it stays absent, so that a rewind can still remove what a tool
  // created.
  for (FileSnapshot& e : entries_) {
    if (kept_ <= budget_) break;
    if (e.before == SnapshotBefore::Absent) continue;
    kept_ -= e.bytes.size();
    e.bytes = std::string();
    e.before = SnapshotBefore::NotKept;
  }
}

void SnapshotJournal::note_snapshot_after(const std::string& path, uint64_t fingerprint) {
  std::lock_guard lock(mu_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->mark == mark_ && same_path(it->path, path)) {
      it->written = fingerprint;
      return;
    }
  }
}

void SnapshotJournal::set_mark(uint64_t mark) {
  std::lock_guard lock(mu_);
  mark_ = mark;
}

size_t SnapshotJournal::count_written_files(uint64_t mark) const {
  std::lock_guard lock(mu_);
  std::vector<const std::string*> seen;
  for (const FileSnapshot& e : entries_) {
    if (e.mark < mark || !e.written) continue;
    bool dup = false;
    for (const std::string* p : seen) dup = dup || same_path(*p, e.path);
    if (!dup) seen.push_back(&e.path);
  }
  return seen.size();
}

WrittenSince SnapshotJournal::written_since(uint64_t mark) const {
  struct Path {
    std::string path;
    SnapshotBefore before;
    std::optional<uint64_t> written;  // what the last write left
  };
  std::vector<Path> paths;
  {
    std::lock_guard lock(mu_);
    for (const FileSnapshot& e : entries_) {
      if (e.mark < mark) continue;
      auto it = std::find_if(paths.begin(), paths.end(),
                             [&](const Path& p) { return same_path(p.path, e.path); });
      if (it == paths.end())
        paths.push_back({e.path, e.before, e.written});
      else if (e.written)
        it->written = e.written;
    }
  }
  // Judged as the rewind will judge them, with the files read outside the lock.
  WrittenSince out;
  for (Path& p : paths) {
    if (!p.written || present_fingerprint(p.path) != p.written) continue;
    if (p.before == SnapshotBefore::NotKept)
      out.not_kept.push_back(std::move(p.path));
    else
      ++out.back;
  }
  return out;
}

std::vector<FileSnapshot> SnapshotJournal::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::vector<FileSnapshot> SnapshotJournal::take_since(uint64_t mark) {
  std::lock_guard lock(mu_);
  std::vector<FileSnapshot> taken;
  std::vector<FileSnapshot> kept;
  uint64_t bytes = 0;
  for (FileSnapshot& e : entries_) {
    if (e.mark >= mark) {
      taken.push_back(std::move(e));
    } else {
      bytes += e.bytes.size();
      kept.push_back(std::move(e));
    }
  }
  entries_ = std::move(kept);
  kept_ = bytes;
  mark_ = mark;
  return taken;
}

RewindFilesReport SnapshotJournal::rewind_files(uint64_t mark) {
  return restore_snapshots(take_since(mark));
}

RewindFilesReport restore_snapshots(const std::vector<FileSnapshot>& taken) {
  RewindFilesReport report;
  // Per path: the oldest entry holds the content before the first write,
  // the newest with a fingerprint what the last write left.
  std::vector<const FileSnapshot*> files;
  for (const FileSnapshot& e : taken) {
    if (std::none_of(files.begin(), files.end(),
                     [&](const FileSnapshot* f) { return same_path(f->path, e.path); }))
      files.push_back(&e);
  }
  for (const FileSnapshot* first : files) {
    const std::string& path = first->path;
    std::optional<uint64_t> written;
    for (const FileSnapshot& e : taken)
      if (same_path(e.path, path) && e.written) written = e.written;
    if (!written) continue;  // no tool wrote it after all
    if (present_fingerprint(path) != written) {
      report.changed_since.push_back(path);
      continue;
    }
    if (first->before == SnapshotBefore::NotKept) {
      report.not_kept.push_back(path);
    } else if (first->before == SnapshotBefore::Absent) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      if (ec)
        report.failed.push_back(fmt::format("{}: {}", path, ec.message()));
      else
        report.removed.push_back(path);
    } else if (auto w = platform::write_atomically(path, first->bytes, false); !w) {
      report.failed.push_back(fmt::format("{}: {}", path, w.error().message));
    } else {
      report.restored.push_back(path);
    }
  }
  return report;
}

}  // namespace vx::core
