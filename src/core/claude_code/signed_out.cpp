#include "core/claude_code/signed_out.h"

#include <sys/stat.h>

#include <mutex>

namespace vx::core::claude_code {
namespace {

struct Slot {
  std::string name;
  std::vector<std::string> files;
  std::vector<std::optional<FileState>> states;
};

struct SignedOut {
  std::mutex mu;
  std::vector<Slot> slots;  // guarded by mu
};

SignedOut& signed_out() {
  static SignedOut list;
  return list;
}

}  // namespace

std::vector<std::optional<FileState>> read_file_states(const std::vector<std::string>& paths) {
  std::vector<std::optional<FileState>> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      out.emplace_back();
      continue;
    }
    out.push_back(FileState{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<uint64_t>(st.st_size)});
  }
  return out;
}

void mark_slot_signed_out(std::string name, std::vector<std::string> credential_files) {
  Slot slot{std::move(name), std::move(credential_files), {}};
  slot.states = read_file_states(slot.files);
  SignedOut& list = signed_out();
  std::lock_guard lock(list.mu);
  list.slots.push_back(std::move(slot));
}

std::string signed_out_slots_text() {
  SignedOut& list = signed_out();
  std::lock_guard lock(list.mu);
  std::erase_if(list.slots, [](const Slot& s) { return read_file_states(s.files) != s.states; });
  std::string out;
  const std::string* before = nullptr;
  for (const Slot& s : list.slots) {
    if (before != nullptr && *before == s.name) continue;
    if (!out.empty()) out += '\n';
    out += s.name;
    before = &s.name;
  }
  return out;
}

}  // namespace vx::core::claude_code
