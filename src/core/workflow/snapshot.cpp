// Snapshots through git's own plumbing (add -A, write-tree) under a private index, and the
// answer cache's files.
#include "core/workflow/snapshot.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "core/git/runner.h"
#include "core/peer/record.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::workflow {
namespace {

namespace fs = std::filesystem;

// The most a cached step answer is read for: a model's answer is far smaller.
constexpr std::size_t kCachedAnswerBytes = std::size_t{16} << 20;

// Snapshots taken at once by several threads, or by several processes sharing the scratch
// directory, never share an index file.
std::atomic<uint64_t> g_snapshots{0};

struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void bytes(std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  }
  void number(uint64_t n) {
    char le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    bytes(std::string_view(le, 8));
  }
  void text(std::string_view s) {
    number(s.size());
    bytes(s);
  }
};

std::string agent_type_text(const StepCacheInput& in) {
  const std::string_view name = in.agent.empty() ? std::string_view("general") : in.agent;
  if (in.types != nullptr)
    for (const AgentType& t : *in.types)
      if (t.name == name) {
        std::string tools;
        for (const auto& tool : t.tools) {
          if (!tools.empty()) tools += ',';
          tools += tool;
        }
        return fmt::format("{}\n{}\n{}\n{}", t.name, tools, t.max_steps, t.prompt);
      }
  return std::string(name);
}

}  // namespace

std::optional<std::string> git_output(const fs::path& dir, const std::vector<std::string>& args,
                                      const EnvPairs& env) {
  std::vector<std::string> full = {"-C", dir.string()};
  full.insert(full.end(), args.begin(), args.end());
  git::GitExtras extras;
  extras.env = env;
  const git::GitOutput out = git::run_git_quiet_with(dir.string(), "git", full, extras);
  if (!out.ok || !platform::utf8_is_valid(out.out)) return std::nullopt;
  return std::string(platform::trim_unicode_space(out.out));
}

namespace {

// The repository's index and object directory for a work directory, asked of git once per
// directory in a process (they do not move while it runs): a warm snapshot then costs two
// git runs.
std::optional<std::pair<fs::path, fs::path>> git_paths(const fs::path& dir) {
  static std::mutex mu;
  static std::map<std::string, std::pair<fs::path, fs::path>> known;  // guarded by mu
  {
    std::lock_guard lock(mu);
    if (auto it = known.find(dir.string()); it != known.end()) return it->second;
  }
  auto out = git_output(dir, {"rev-parse", "--git-path", "index", "--git-path", "objects"});
  if (!out) return std::nullopt;
  const size_t nl = out->find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::pair<fs::path, fs::path> paths{dir / out->substr(0, nl),
                                      dir / platform::trim_unicode_space(out->substr(nl + 1))};
  std::lock_guard lock(mu);
  known.emplace(dir.string(), paths);
  return paths;
}

// Names that say a file holds a secret. A snapshot leaves such files out, as `add -A`
// leaves out what the project ignores, so their bytes are never copied into the scratch
// store; a change to one does not change the work tree's id.
constexpr std::string_view kSecretNames[] = {
    ".env", ".env.*", "*.pem", "*.key", "*.p12", "*.pfx", "id_rsa", "id_dsa", "id_ecdsa",
    "id_ed25519"};

bool seed_from(const fs::path& dir, const fs::path& real_index, const fs::path& index,
               EnvPairs env, bool leave_secrets) {
  std::error_code ec;
  // A missing index (a repository without a commit) is seeded from nothing.
  fs::copy_file(real_index, index, fs::copy_options::overwrite_existing, ec);
  env.emplace_back("GIT_INDEX_FILE", index.string());
  std::vector<std::string> args = {"add", "-A", "--", "."};
  if (leave_secrets)
    for (std::string_view name : kSecretNames)
      args.push_back(fmt::format(":(exclude,glob)**/{}", name));
  return git_output(dir, args, env).has_value();
}

// The process id in the name of a snapshot's own index or object store
// ("index-PID-N", "objects-PID-N"); none for any other name.
std::optional<pid_t> snapshot_owner(std::string_view name) {
  for (std::string_view prefix : {"index-", "objects-"}) {
    if (!name.starts_with(prefix)) continue;
    name.remove_prefix(prefix.size());
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
    pid_t pid = 0;
    for (char c : name.substr(0, dash)) {
      if (c < '0' || c > '9') return std::nullopt;
      pid = pid * 10 + (c - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
  }
  return std::nullopt;
}

// What earlier snapshots left in the scratch directory: the object store once shared by
// all of them, and the index and store of a process killed while it took one.
void prune_scratch(const fs::path& scratch) {
  std::error_code ec;
  for (fs::directory_iterator it(scratch, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto owner = snapshot_owner(name);
    const bool dead = owner && ::kill(*owner, 0) != 0 && errno == ESRCH;
    std::error_code gone;
    if (name == "objects" || dead) fs::remove_all(it->path(), gone);
  }
}

}  // namespace

bool seed_private_index(const fs::path& dir, const fs::path& index, EnvPairs env) {
  const auto paths = git_paths(dir);
  return paths && seed_from(dir, paths->first, index, std::move(env), false);
}

std::optional<std::string> snapshot_work_tree(const fs::path& dir, const fs::path& scratch) {
  const auto paths = git_paths(dir);
  if (!paths) return std::nullopt;
  // Every snapshot stores the blobs it hashes in a store of its own and removes it with its
  // index: only the tree's id is kept, so the scratch directory holds nothing afterwards.
  const uint64_t n = g_snapshots.fetch_add(1);
  const fs::path own_objects = scratch / fmt::format("objects-{}-{}", ::getpid(), n);
  if (!make_private_dirs(own_objects)) return std::nullopt;
  prune_scratch(scratch);
  const fs::path index = scratch / fmt::format("index-{}-{}", ::getpid(), n);
  const EnvPairs env = {{"GIT_OBJECT_DIRECTORY", own_objects.string()},
                        {"GIT_ALTERNATE_OBJECT_DIRECTORIES", paths->second.string()}};
  std::optional<std::string> tree;
  if (seed_from(dir, paths->first, index, env, true)) {
    EnvPairs with_index = env;
    with_index.emplace_back("GIT_INDEX_FILE", index.string());
    // `add -A` has just stored every changed blob, and the tree's name is
    // the same whether or not git checks each entry's object again; that
    // check (one lookup per file, through the alternates) cost more than the
    // add itself.
    tree = git_output(dir, {"write-tree", "--missing-ok"}, with_index);
  }
  std::error_code ec;
  fs::remove(index, ec);
  fs::remove_all(own_objects, ec);
  if (tree && tree->empty()) tree.reset();
  return tree;
}

std::string cache_entry_name(uint64_t key) {
  return fmt::format("{:016x}", key);
}

std::expected<void, std::string> save_cached_answer(const fs::path& cache, uint64_t key,
                                                    std::string_view answer) {
  if (auto made = make_private_dirs(cache); !made) return std::unexpected(made.error());
  // A temporary name of its own for every write, renamed over the entry.
  auto written = platform::write_atomically(cache / cache_entry_name(key), answer, true);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

std::optional<std::string> read_cached_answer(const fs::path& cache, uint64_t key) {
  auto text = platform::read_file_text(cache / cache_entry_name(key), kCachedAnswerBytes);
  if (!text || !platform::utf8_is_valid(*text)) return std::nullopt;
  return std::move(*text);
}

uint64_t step_cache_key(const StepCacheInput& in) {
  Fnv f;
  f.text("vexmoor-step 1");
  f.text(in.tree);
  f.text(kind_word(in.kind));
  f.text(agent_type_text(in));
  f.text(fmt::format("{}\n{}", in.model, in.account));
  // A launch without an effort has a word of its own, never one of the six.
  f.text(in.effort == ai::EffortLevel::None ? std::string_view("none")
                                            : ai::effort_word(in.effort));
  f.text(in.prompt);
  const size_t n = in.inputs != nullptr ? in.inputs->size() : 0;
  f.number(n);
  for (size_t i = 0; i < n; ++i) f.text((*in.inputs)[i]);
  return f.h;
}

}  // namespace vx::core::workflow
