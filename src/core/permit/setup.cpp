// A new permission state and the session grants that outlive a run.
#include "core/permit/setup.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/permit/path_text.h"
#include "core/permit/paths.h"

namespace vx::core::permit {

PermitPlaces PermitPlaces::of_process() {
  PermitPlaces p;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') p.home = h;
  const char* t = std::getenv("TMPDIR");
  p.temp_dir = (t != nullptr && *t != '\0') ? t : "/tmp";
  return p;
}

PermitState new_permit_state(PermissionMode mode, std::string_view project_root,
                             std::optional<std::string> config_dir, const PermitPlaces& places) {
  PermitState s;
  s.home_dir = places.home;
  if (s.home_dir && s.home_dir->empty()) s.home_dir.reset();
  s.project_root = normalize_path(project_root);
  s.config_dir = std::move(config_dir);
  uint8_t m = static_cast<uint8_t>(mode);
  if (m > 2) m = 2;
  s.mode = std::make_shared<ModeCell>(m);
  s.checker_slot = std::make_shared<CheckerChoiceSlot>();
  s.last_effective_mode = static_cast<PermissionMode>(m);

  std::optional<std::string> home =
      s.home_dir ? std::optional(normalize_path(*s.home_dir)) : std::nullopt;
  std::optional<std::string> config =
      s.config_dir ? std::optional(normalize_path(*s.config_dir)) : std::nullopt;
  std::string parent = parent_path(s.project_root);
  if (!parent.empty() && !parent_path(parent).empty()) {
    bool ok = true;
    if (home && (path_equal(parent, *home) || path_inside(*home, parent))) ok = false;
    if (config && path_inside(*config, parent)) ok = false;
    if (ok) s.project_parent = parent;
  }
  if (places.temp_dir) {
    std::string t = normalize_path(*places.temp_dir);
    bool ok = path_components(t).size() >= 2;
    if (home && path_inside(*home, t)) ok = false;
    if (config && path_inside(*config, t)) ok = false;
    if (ok) s.temp_dir = t;
  }
  auto add_known = [&](const std::optional<std::string>& p) {
    if (p) s.known_dirs.push_back({*p, resolve_links(*p)});
  };
  add_known(s.project_root);
  add_known(s.config_dir);
  add_known(s.temp_dir);
  add_known(s.home_dir);
  return s;
}

inline constexpr std::string_view kKindGrantReason = "kind allowed for the session";

std::vector<SessionGrant> list_session_grants(const PermitState& state) {
  std::vector<SessionGrant> out;
  for (const auto& v : state.remembered) {
    if (v.allowed) out.push_back({v.tool, v.args, v.reason, v.by == DecidedBy::Human});
  }
  for (const auto& k : state.kind_grants) {
    out.push_back({"bash", k, std::string(kKindGrantReason), true});
  }
  return out;
}

void restore_session_grants(PermitState& state, const std::vector<SessionGrant>& grants) {
  for (const auto& g : grants) {
    if (g.reason == kKindGrantReason) {
      if (g.tool != "bash") continue;
      if (std::find(state.kind_grants.begin(), state.kind_grants.end(), g.args) ==
          state.kind_grants.end()) {
        state.kind_grants.push_back(g.args);
      }
      continue;
    }
    RememberedVerdict v;
    v.tool = g.tool;
    v.args = g.args;
    v.key = resolve_call_path(state, ToolCallView{{}, g.tool, g.args});
    v.reason = g.reason;
    v.allowed = true;
    v.by = g.by_person ? DecidedBy::Human : DecidedBy::Judge;
    push_remembered(state, std::move(v));
  }
}

}  // namespace vx::core::permit
