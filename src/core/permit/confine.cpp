// The read-only confinement of a session, and what one line adds to it.
#include "core/permit/confine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/permit/path_text.h"
#include "core/permit/paths.h"
#include "core/permit/readonly.h"
#include "core/permit/shell.h"

namespace vx::core::permit {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The places of a line's cargo commands, and whether each of them can do its
// job behind the wall.
struct CargoPlaces {
  std::vector<std::string> writable;
  std::string scratch;
  bool complete = true;
};

// One cargo command (its words after `cargo`) run in wd. The rule that lets
// it run unasked has already kept its --target-dir and --manifest-path
// relative and inside the project.
//
// Landlock grants rights beneath paths that exist, so a place cargo would
// have to create (the first target directory, the first Cargo.lock, its
// package-cache lock) cannot be granted without making its parent writable,
// the project itself. Creating them here would be a write nobody asked for.
// Such a command is instead counted incomplete: it is not safe by
// construction and is decided like any other line, and once the person lets
// a first build make them, later builds run behind the wall.
void add_cargo_places(const PermitState& state, std::span<const std::string> words,
                      const std::string& wd, CargoPlaces& out) {
  if (words.empty()) return;
  const std::string& sub = words[0];
  std::optional<std::string> target_dir, manifest;
  bool check = false;
  for (size_t i = 1; i < words.size() && words[i] != "--"; ++i) {
    std::string_view w = words[i];
    for (std::string_view name : {"--target-dir", "--manifest-path"}) {
      std::optional<std::string>& slot = name == "--target-dir" ? target_dir : manifest;
      if (w == name && i + 1 < words.size())
        slot = words[++i];
      else if (w.starts_with(name) && w.size() > name.size() && w[name.size()] == '=')
        slot = std::string(w.substr(name.size() + 1));
    }
    check = check || w == "--check";
  }
  const bool builds = sub != "fmt" && sub != "tree" && sub != "metadata";
  // rustfmt reads no lock file and no crate cache; the others resolve the
  // package and take cargo's locks first.
  const bool resolves = sub != "fmt";
  const bool formats =
      sub == "fmt" && !check && state.mode && state.mode->effective() != PermissionMode::Ask;

  // The package's own directories: those holding a Cargo.toml from where
  // cargo starts looking up to the project root, since a workspace keeps its
  // target directory and lock file at its top.
  std::vector<std::string> roots;
  std::string d =
      normalize_path(manifest ? parent_path(normalize_path(join_path(wd, *manifest))) : wd);
  const std::string top = normalize_path(state.project_root);
  while (!d.empty() && path_inside(d, top)) {
    if (exists(join_path(d, "Cargo.toml"))) roots.push_back(d);
    if (d == top) break;
    d = parent_path(d);
  }
  if (roots.empty()) return;  // cargo fails to find a package and writes nothing

  bool has_lock = false, has_target = false;
  for (const std::string& r : roots) {
    const std::string lock = join_path(r, "Cargo.lock");
    has_lock = has_lock || exists(lock);
    out.writable.push_back(lock);
    // cargo fmt in auto mode rewrites the package's sources, which its rule allows.
    if (formats) out.writable.push_back(r);
  }
  std::vector<std::string> targets;
  const std::string from_env = env_text("CARGO_TARGET_DIR");
  if (target_dir) {
    targets.push_back(normalize_path(join_path(wd, *target_dir)));
  } else if (!from_env.empty()) {
    // The person's own choice of where builds go, as cargo reads it.
    targets.push_back(normalize_path(join_path(wd, from_env)));
  } else {
    for (const std::string& r : roots) targets.push_back(join_path(r, "target"));
  }
  for (const std::string& t : targets) {
    if (!builds) break;
    out.writable.push_back(t);
    if (!is_dir(t)) continue;
    has_target = true;
    // The compilers' temporary files: the shared temporary directory is
    // closed, so they go below the build's own output.
    if (out.scratch.empty()) out.scratch = t;
  }

  // Cargo's cache of fetched crates and its locks. Its home's bin/ and
  // configuration stay closed: a build script writing there would run
  // outside the wall later.
  std::string home = env_text("CARGO_HOME");
  if (home.empty() && !env_text("HOME").empty()) home = join_path(env_text("HOME"), ".cargo");
  bool has_cache_lock = false;
  if (!home.empty()) {
    home = normalize_path(join_path(wd, home));
    for (const char* name :
         {"registry", "git", ".package-cache", ".package-cache-mutate", ".global-cache"}) {
      out.writable.push_back(join_path(home, name));
    }
    has_cache_lock = exists(join_path(home, ".package-cache"));
  }
  out.complete =
      out.complete && (!resolves || (has_lock && has_cache_lock)) && (!builds || has_target);
}

CargoPlaces line_places(const PermitState& state, std::string_view line) {
  CargoPlaces out;
  auto placed = placed_segments(state, line);
  if (!placed) return out;
  for (const PlacedSegment& seg : *placed) {
    std::vector<std::string> words = shell_words(strip_command_prefix(seg.command, false));
    if (words.empty() || words[0] != "cargo") continue;
    add_cargo_places(state, std::span(words).subspan(1), seg.wd, out);
  }
  return out;
}

std::optional<platform::Confinement> line_confinement(const PermitState& state,
                                                      std::string_view line, bool* complete) {
  std::optional<platform::Confinement> c = read_only_confinement(state);
  if (!c || line.empty()) return c;
  CargoPlaces places = line_places(state, line);
  if (complete) *complete = places.complete;
  c->scratch = std::move(places.scratch);
  for (std::string& p : places.writable) {
    if (std::find(c->writable.begin(), c->writable.end(), p) == c->writable.end())
      c->writable.push_back(std::move(p));
  }
  return c;
}

}  // namespace

std::optional<platform::Confinement> read_only_confinement(const PermitState& state) {
  const PermissionMode mode = state.mode ? state.mode->effective() : PermissionMode::Ask;
  if (mode == PermissionMode::Yolo || platform::landlock_abi() < 1) return std::nullopt;
  // The terminal device stays open to a command that talks to its terminal;
  // the child has none of its own, so it reaches no other one.
  platform::Confinement c{{"/dev/null", "/dev/tty"}};
  if (mode == PermissionMode::Auto && state.temp_dir) c.writable.push_back(*state.temp_dir);
  return c;
}

std::optional<platform::Confinement> read_only_confinement(const PermitState& state,
                                                           std::string_view line) {
  return line_confinement(state, line, nullptr);
}

std::optional<platform::Confinement> read_only_confinement(const PermitState& state,
                                                           const ToolCallView& call) {
  if (rule_tool_name(call.tool) != "bash") return read_only_confinement(state);
  CallSubject subject = call_subject(call.tool, *call_args(call), state.project_root);
  const auto* command = std::get_if<SubjectCommand>(&subject);
  return read_only_confinement(state, command ? std::string_view(command->command) : "");
}

bool read_only_confinement_ready(const PermitState& state, std::string_view line) {
  bool complete = true;
  std::optional<platform::Confinement> c = line_confinement(state, line, &complete);
  return !c || (complete && platform::make_landlock_ruleset(*c, platform::landlock_abi()));
}

}  // namespace vx::core::permit
