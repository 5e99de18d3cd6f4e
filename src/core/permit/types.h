// The vocabulary of the permission engine: a call as the engine sees it, what
// it acts on, who decided, and the verdicts the engine gives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/reply/tool_args.h"

namespace vx::core::permit {

// One tool call: all three texts are borrowed from the caller.
struct ToolCallView {
  std::string_view id;
  std::string_view tool;
  std::string_view args;  // the JSON text the model sent
  // The reading of `args` made where the call was assembled, which the tool
  // reads too; none for a call known only by its text (the engine reads it then).
  std::shared_ptr<const ai::ToolCallArgs> read = nullptr;
};

enum class DecidedBy : uint8_t {
  Builtin = 0,  // safe by construction
  Hard = 1,     // the core: argument shape, secret scan, hard bans, git guard
  Rule = 2,     // a rule of a permissions.toml
  Cache = 3,    // an earlier decision of this session, repeated
  Judge = 4,    // the checker model
  Human = 5,    // the person, or a kind the person allowed for the session
  Mode = 6,     // the permission mode
  Nobody = 7,   // nobody could decide
};

// "builtin", "hard", "rule", "cache", "judge", "human", "mode", "nobody".
[[nodiscard]] std::string_view decided_by_word(DecidedBy by);

struct PermitDecision {
  std::string reason;
  std::string message;  // empty when allowed; else begins "call not permitted — "
  std::optional<std::string> checker_label;
  bool allowed = false;
  DecidedBy by = DecidedBy::Nobody;
  // The checker's refusal that the person was asked over and kept: the
  // reason the checker gave, whose first word may name its domain.
  std::string checker_reason = {};
  friend bool operator==(const PermitDecision&, const PermitDecision&) = default;
};

struct VerdictDecided {
  PermitDecision decision;
};
struct VerdictAsk {
  std::string reason;
};
struct VerdictCheck {};
struct VerdictOverridable {
  PermitDecision decision;  // allowed is false
  bool from_checker = false;
};
using PermitVerdict = std::variant<VerdictDecided, VerdictAsk, VerdictCheck, VerdictOverridable>;

// What a call acts on.
struct SubjectNone {};
struct SubjectCommand {
  std::string command;
};
struct SubjectPath {
  std::string path;
};
struct SubjectMcp {
  std::string name;  // "server:tool"
};
struct SubjectAgent {
  std::string type;
};
struct SubjectWeb {
  std::string host;  // lower-case, empty when the address does not parse
  std::string url;
};
using CallSubject =
    std::variant<SubjectNone, SubjectCommand, SubjectPath, SubjectMcp, SubjectAgent, SubjectWeb>;

enum class RuleScope : uint8_t { Personal = 0, Project = 1 };

// One `tool(pattern)` rule; its action is the list that holds it.
struct PermissionRule {
  std::string text;  // as trimmed
  std::string tool;
  std::string pattern;
  RuleScope scope = RuleScope::Personal;
  friend bool operator==(const PermissionRule&, const PermissionRule&) = default;
};

// The result of one load of the rule files.
struct PermitRules {
  std::vector<PermissionRule> allow;
  std::vector<PermissionRule> deny;
  std::vector<PermissionRule> ask;
  std::vector<std::string> notices;
  std::optional<std::string> first_unparsed;
  bool project_asks = false;
  uint8_t unchecked_mask = 0;
};

// The tool name under which rules name a call: job_start counts as bash and
// mcp_call as mcp.
[[nodiscard]] std::string_view rule_tool_name(std::string_view tool);

}  // namespace vx::core::permit
