// The answer is walked with the pull reader, keys GitHub may add later are
// skipped whole, and a record read in full stands even when the text breaks
// after it: gh sometimes prints a second object or a warning behind it.
#include "core/git/pr.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "ai/dialects/json_walk.h"
#include "ai/money/money.h"
#include "platform/text/unicode_space.h"

namespace vx::core::git {
namespace {

using json::JsonCursor;
using json::JsonResult;
using json::JsonStr;

constexpr std::string_view kFragment =
    "fragment P on PullRequest{number title state isDraft url headRefName headRefOid baseRefName "
    "additions deletions changedFiles mergeable reviewDecision author{login} "
    "headRepositoryOwner{login} body "
    "commits(last:1){nodes{commit{statusCheckRollup{contexts(first:100){nodes{__typename ... on "
    "CheckRun{name status conclusion detailsUrl databaseId startedAt completedAt "
    "checkSuite{workflowRun{databaseId workflow{name}}}} ... on StatusContext{context state "
    "targetUrl}}}}}}} reviewThreads(first:100){totalCount nodes{id isResolved path line "
    "originalLine comments(first:10){totalCount nodes{author{login} body diffHunk}}}}}";
constexpr std::string_view kRepositoryFields =
    "mergeCommitAllowed squashMergeAllowed rebaseMergeAllowed viewerDefaultMergeMethod ";

bool key(JsonStr k, std::string_view name) {
  return ai::key_is(k, name);
}

JsonResult<std::string> read_text(JsonCursor& c) {
  if (ai::take_null(c)) return std::string();
  return json::read_json_string_token(c);
}

JsonResult<std::int64_t> read_int(JsonCursor& c) {
  if (ai::take_null(c)) return 0;
  return json::json_read_i64(c);
}

JsonResult<std::uint32_t> read_u32(JsonCursor& c) {
  const std::int64_t n = VX_TRY(read_int(c));
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, 4294967295));
}

JsonResult<std::uint64_t> read_id(JsonCursor& c) {
  const std::int64_t n = VX_TRY(read_int(c));
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

JsonResult<bool> read_flag(JsonCursor& c) {
  if (ai::take_null(c)) return false;
  return json::json_read_bool(c);
}

// An object, or null read as an object without members.
template <class F>
JsonResult<void> object_or_null(JsonCursor& c, F&& on_key) {
  if (ai::take_null(c)) return {};
  return ai::walk_object(c, std::forward<F>(on_key));
}

template <class F>
JsonResult<void> array_or_null(JsonCursor& c, F&& on_element) {
  if (ai::take_null(c)) return {};
  return ai::walk_array(c, std::forward<F>(on_element));
}

// GitHub's addresses are opened by the person's browser: anything but a web
// address (javascript:, file:, a bare word) is dropped.
std::string web_address(std::string url) {
  if (url.starts_with("https://") || url.starts_with("http://")) return url;
  return {};
}

// An object whose one member of interest is "nodes", an array.
template <class F>
JsonResult<void> nodes_of(JsonCursor& c, F&& on_node) {
  return object_or_null(c, [&](JsonStr k) -> JsonResult<void> {
    if (key(k, "nodes")) return array_or_null(c, on_node);
    return json::json_skip_value(c);
  });
}

// `{"login": ...}` or null.
JsonResult<void> read_login(JsonCursor& c, std::string& out) {
  return object_or_null(c, [&](JsonStr k) -> JsonResult<void> {
    if (key(k, "login")) {
      out = VX_TRY(read_text(c));
      return {};
    }
    return json::json_skip_value(c);
  });
}

CheckState check_state(std::string_view conclusion, std::string_view status) {
  if (conclusion.empty()) return CheckState::Pending;
  if (conclusion == "SUCCESS" || conclusion == "NEUTRAL") return CheckState::Passed;
  if (conclusion == "SKIPPED" || conclusion == "STALE") return CheckState::Skipped;
  if (conclusion == "PENDING" || conclusion == "EXPECTED") return CheckState::Pending;
  // A run re-queued after a failure keeps its old conclusion until it ends.
  return status.empty() || status == "COMPLETED" ? CheckState::Failed : CheckState::Pending;
}

JsonResult<void> read_check_suite(JsonCursor& c, PrCheck& check) {
  return object_or_null(c, [&](JsonStr k) -> JsonResult<void> {
    if (!key(k, "workflowRun")) return json::json_skip_value(c);
    return object_or_null(c, [&](JsonStr k2) -> JsonResult<void> {
      if (key(k2, "databaseId")) {
        check.workflow_run_id = VX_TRY(read_id(c));
        return {};
      }
      if (!key(k2, "workflow")) return json::json_skip_value(c);
      return object_or_null(c, [&](JsonStr k3) -> JsonResult<void> {
        if (!key(k3, "name")) return json::json_skip_value(c);
        check.workflow = VX_TRY(read_text(c));
        return {};
      });
    });
  });
}

JsonResult<void> read_check(JsonCursor& c, std::vector<PrCheck>& out) {
  PrCheck check;
  if (ai::take_null(c)) {
    out.push_back(std::move(check));
    return {};
  }
  std::string conclusion, status, started, completed;
  VX_TRY_VOID(ai::walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key(k, "name") || key(k, "context")) {
      check.name = VX_TRY(read_text(c));
    } else if (key(k, "detailsUrl") || key(k, "targetUrl")) {
      check.url = web_address(VX_TRY(read_text(c)));
    } else if (key(k, "databaseId")) {
      check.check_run_id = VX_TRY(read_id(c));
    } else if (key(k, "checkSuite")) {
      return read_check_suite(c, check);
    } else if (key(k, "conclusion") || key(k, "state")) {
      conclusion = VX_TRY(read_text(c));
    } else if (key(k, "status")) {
      status = VX_TRY(read_text(c));
    } else if (key(k, "startedAt")) {
      started = VX_TRY(read_text(c));
    } else if (key(k, "completedAt")) {
      completed = VX_TRY(read_text(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  check.state = check_state(conclusion, status);
  const auto from = parse_iso_time(started);
  const auto to = parse_iso_time(completed);
  if (from && to && *to >= *from) check.seconds = static_cast<std::uint64_t>(*to - *from);
  out.push_back(std::move(check));
  return {};
}

JsonResult<void> read_commits(JsonCursor& c, std::vector<PrCheck>& checks) {
  return nodes_of(c, [&]() -> JsonResult<void> {
    return object_or_null(c, [&](JsonStr k) -> JsonResult<void> {
      if (!key(k, "commit")) return json::json_skip_value(c);
      return object_or_null(c, [&](JsonStr k2) -> JsonResult<void> {
        if (!key(k2, "statusCheckRollup")) return json::json_skip_value(c);
        return object_or_null(c, [&](JsonStr k3) -> JsonResult<void> {
          if (!key(k3, "contexts")) return json::json_skip_value(c);
          return nodes_of(c, [&] { return read_check(c, checks); });
        });
      });
    });
  });
}

JsonResult<void> read_comment(JsonCursor& c, ReviewThread& thread) {
  ReviewComment comment;
  VX_TRY_VOID(object_or_null(c, [&](JsonStr k) -> JsonResult<void> {
    if (key(k, "author")) return read_login(c, comment.author);
    if (key(k, "body")) {
      comment.body = VX_TRY(read_text(c));
    } else if (key(k, "diffHunk")) {
      std::string hunk = VX_TRY(read_text(c));
      if (thread.diff_hunk.empty()) thread.diff_hunk = std::move(hunk);
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  thread.comments.push_back(std::move(comment));
  return {};
}

JsonResult<void> read_thread(JsonCursor& c, std::vector<ReviewThread>& out) {
  ReviewThread thread;
  std::uint32_t line = 0, original_line = 0;
  VX_TRY_VOID(object_or_null(c, [&](JsonStr k) -> JsonResult<void> {
    if (key(k, "id")) {
      thread.id = VX_TRY(read_text(c));
    } else if (key(k, "isResolved")) {
      thread.resolved = VX_TRY(read_flag(c));
    } else if (key(k, "path")) {
      thread.path = VX_TRY(read_text(c));
    } else if (key(k, "line")) {
      line = VX_TRY(read_u32(c));
    } else if (key(k, "originalLine")) {
      original_line = VX_TRY(read_u32(c));
    } else if (key(k, "comments")) {
      return object_or_null(c, [&](JsonStr k2) -> JsonResult<void> {
        if (key(k2, "totalCount")) {
          thread.comment_count = VX_TRY(read_u32(c));
          return {};
        }
        if (key(k2, "nodes")) return array_or_null(c, [&] { return read_comment(c, thread); });
        return json::json_skip_value(c);
      });
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  thread.line = line != 0 ? line : original_line;
  out.push_back(std::move(thread));
  return {};
}

std::uint32_t* u32_field(PullRequestInfo& pr, JsonStr k) {
  if (key(k, "number")) return &pr.number;
  if (key(k, "additions")) return &pr.additions;
  if (key(k, "deletions")) return &pr.deletions;
  if (key(k, "changedFiles")) return &pr.changed_files;
  return nullptr;
}

std::string* text_field(PullRequestInfo& pr, JsonStr k) {
  if (key(k, "title")) return &pr.title;
  if (key(k, "url")) return &pr.url;
  if (key(k, "headRefName")) return &pr.head_branch;
  if (key(k, "headRefOid")) return &pr.head_oid;
  if (key(k, "baseRefName")) return &pr.base_branch;
  if (key(k, "mergeable")) return &pr.mergeable;
  if (key(k, "body")) return &pr.body;
  return nullptr;
}

ReviewDecision review_of(std::string_view word) {
  if (word == "APPROVED") return ReviewDecision::Approved;
  if (word == "CHANGES_REQUESTED") return ReviewDecision::ChangesRequested;
  if (word == "REVIEW_REQUIRED") return ReviewDecision::ReviewRequired;
  return ReviewDecision::None;
}

// GitHub's logins compare without case.
bool same_login(std::string_view a, std::string_view b) {
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return low(x) == low(y); });
}

struct Parse {
  std::optional<std::string_view> head_owner;
  std::optional<PullRequestInfo> found;
  std::vector<std::string> errors;
  bool merge_allowed = false, squash_allowed = false, rebase_allowed = false;
  std::string default_method;
};

// One pull-request object; the first one read in full is the answer.
JsonResult<void> read_pull_request(JsonCursor& c, Parse& p) {
  if (ai::take_null(c)) return {};
  PullRequestInfo pr;
  std::string state;
  bool draft = false;
  VX_TRY_VOID(ai::walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (std::uint32_t* n = u32_field(pr, k)) {
      *n = VX_TRY(read_u32(c));
    } else if (std::string* t = text_field(pr, k)) {
      *t = VX_TRY(read_text(c));
    } else if (key(k, "state")) {
      state = VX_TRY(read_text(c));
    } else if (key(k, "isDraft")) {
      draft = VX_TRY(read_flag(c));
    } else if (key(k, "reviewDecision")) {
      pr.review_decision = review_of(VX_TRY(read_text(c)));
    } else if (key(k, "author")) {
      return read_login(c, pr.author);
    } else if (key(k, "headRepositoryOwner")) {
      return read_login(c, pr.head_owner);
    } else if (key(k, "commits")) {
      return read_commits(c, pr.checks);
    } else if (key(k, "reviewThreads")) {
      return nodes_of(c, [&] { return read_thread(c, pr.threads); });
    } else {
      return json::json_skip_value(c);
    }
    return {};
  }));
  pr.url = web_address(std::move(pr.url));
  pr.state = state == "MERGED"   ? PrState::Merged
             : state == "CLOSED" ? PrState::Closed
             : draft             ? PrState::Draft
                                 : PrState::Open;
  std::stable_sort(pr.checks.begin(), pr.checks.end(),
                   [](const PrCheck& a, const PrCheck& b) { return a.state < b.state; });
  std::stable_sort(
      pr.threads.begin(), pr.threads.end(),
      [](const ReviewThread& a, const ReviewThread& b) { return !a.resolved && b.resolved; });
  if (!p.found && (!p.head_owner || same_login(pr.head_owner, *p.head_owner)))
    p.found = std::move(pr);
  return {};
}

JsonResult<void> read_repository(JsonCursor& c, Parse& p) {
  return object_or_null(c, [&](JsonStr k) -> JsonResult<void> {
    if (key(k, "pullRequest")) return read_pull_request(c, p);
    if (key(k, "pullRequests")) return nodes_of(c, [&] { return read_pull_request(c, p); });
    if (key(k, "mergeCommitAllowed")) {
      p.merge_allowed = VX_TRY(read_flag(c));
    } else if (key(k, "squashMergeAllowed")) {
      p.squash_allowed = VX_TRY(read_flag(c));
    } else if (key(k, "rebaseMergeAllowed")) {
      p.rebase_allowed = VX_TRY(read_flag(c));
    } else if (key(k, "viewerDefaultMergeMethod")) {
      p.default_method = VX_TRY(read_text(c));
    } else {
      return json::json_skip_value(c);
    }
    return {};
  });
}

JsonResult<void> read_answer(JsonCursor& c, Parse& p) {
  if (ai::take_null(c)) return {};
  return ai::walk_object(c, [&](JsonStr k) -> JsonResult<void> {
    if (key(k, "data")) {
      return object_or_null(c, [&](JsonStr k2) -> JsonResult<void> {
        if (key(k2, "repository")) return read_repository(c, p);
        return json::json_skip_value(c);
      });
    }
    if (key(k, "errors")) {
      return array_or_null(c, [&]() -> JsonResult<void> {
        return object_or_null(c, [&](JsonStr k2) -> JsonResult<void> {
          if (!key(k2, "message")) return json::json_skip_value(c);
          p.errors.push_back(VX_TRY(read_text(c)));
          return {};
        });
      });
    }
    return json::json_skip_value(c);
  });
}

std::vector<MergeMethod> merge_methods(const Parse& p) {
  std::vector<MergeMethod> ways;
  if (p.squash_allowed) ways.push_back(MergeMethod::Squash);
  if (p.merge_allowed) ways.push_back(MergeMethod::Merge);
  if (p.rebase_allowed) ways.push_back(MergeMethod::Rebase);
  std::optional<MergeMethod> preferred;
  if (p.default_method == "MERGE") preferred = MergeMethod::Merge;
  if (p.default_method == "SQUASH") preferred = MergeMethod::Squash;
  if (p.default_method == "REBASE") preferred = MergeMethod::Rebase;
  if (preferred) {
    const auto at = std::find(ways.begin(), ways.end(), *preferred);
    if (at != ways.end()) std::rotate(ways.begin(), at, at + 1);
  }
  return ways;
}

// A decimal number with an optional leading "+" (and "-" when signed).
template <class T>
std::optional<T> read_decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  T n{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::vector<std::string> gh_pr_query_args(const PullRequestKey& key_) {
  std::vector<std::string> args = {"api", "graphql", "-F", "owner={owner}", "-F", "repo={repo}"};
  std::string query;
  if (const auto* number = std::get_if<std::uint32_t>(&key_)) {
    args.insert(args.end(), {"-F", fmt::format("number={}", *number)});
    query = fmt::format(
        "query($owner:String!,$repo:String!,$number:Int!){{repository(owner:$owner,name:$repo){{{}"
        "pullRequest(number:$number){{...P}}}}}}{}",
        kRepositoryFields, kFragment);
  } else {
    args.insert(args.end(), {"-f", "branch=" + std::get<std::string>(key_)});
    query = fmt::format(
        "query($owner:String!,$repo:String!,$branch:String!){{repository(owner:$owner,name:$repo){{"
        "{}pullRequests(headRefName:$branch,states:[OPEN],first:10,orderBy:{{field:UPDATED_AT,"
        "direction:DESC}}){{nodes{{...P}}}}}}}}{}",
        kRepositoryFields, kFragment);
  }
  args.insert(args.end(), {"-f", "query=" + query});
  return args;
}

std::optional<std::string> remote_owner(std::string_view url) {
  std::string_view path;
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    const auto slash = url.find('/', scheme + 3);
    if (slash == std::string_view::npos) return std::nullopt;
    path = url.substr(slash + 1);
  } else {
    // The scp-like form: [user@]host:path, where the host holds no slash.
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(0, colon).find('/') != std::string_view::npos)
      return std::nullopt;
    path = url.substr(colon + 1);
  }
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto last = path.rfind('/');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  std::string_view owner = path.substr(0, last);
  if (const auto before = owner.rfind('/'); before != std::string_view::npos)
    owner.remove_prefix(before + 1);
  if (owner.empty()) return std::nullopt;
  return std::string(owner);
}

PrAnswer parse_pr_answer(std::string_view text, std::optional<std::string_view> head_owner) {
  Parse p;
  p.head_owner = head_owner;
  JsonCursor c(text);
  JsonResult<void> read = read_answer(c, p);
  if (read) {
    // Anything but blanks after the value is a fault of the text.
    while (c.pos < text.size() && (text[c.pos] == ' ' || text[c.pos] == '\t' ||
                                   text[c.pos] == '\r' || text[c.pos] == '\n'))
      ++c.pos;
    if (c.pos < text.size()) read = std::unexpected(json::JsonError{c.pos});
  }
  PrAnswer answer;
  if (p.found) {
    answer.kind = PrAnswer::Kind::Found;
    answer.info = std::move(*p.found);
    answer.info.merge_methods = merge_methods(p);
  } else if (!p.errors.empty()) {
    answer.kind = PrAnswer::Kind::Failed;
    for (std::size_t i = 0; i < p.errors.size(); ++i) {
      if (i > 0) answer.failure += "; ";
      answer.failure += p.errors[i];
    }
  } else if (read) {
    answer.kind = PrAnswer::Kind::NoPullRequest;
  } else {
    answer.kind = PrAnswer::Kind::Failed;
    answer.failure = fmt::format("GitHub's answer is not JSON at byte {}", read.error().pos);
  }
  return answer;
}

std::optional<std::int64_t> parse_iso_date(std::string_view text) {
  const auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view year_text = platform::trim_unicode_space(text.substr(0, first));
  const std::string_view month_text = text.substr(first + 1, second - first - 1);
  const std::string_view rest = text.substr(second + 1);
  const auto year = read_decimal<std::int64_t>(year_text);
  const auto month = read_decimal<unsigned>(month_text);
  if (!year || !month || *month < 1 || *month > 12) return std::nullopt;
  if (rest.size() < 2 || (rest.size() > 2 && (static_cast<unsigned char>(rest[2]) & 0xC0) == 0x80))
    return std::nullopt;
  const auto day = read_decimal<unsigned>(rest.substr(0, 2));
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  // Far beyond any date GitHub writes; kept out so the arithmetic cannot overflow.
  if (*year > 1'000'000'000'000LL || *year < -1'000'000'000'000LL) return std::nullopt;
  const std::int64_t days = ai::days_from_civil(*year, *month, *day);
  std::int64_t seconds = 0;
  if (days < 0 || __builtin_mul_overflow(days, std::int64_t{86400}, &seconds)) return std::nullopt;
  return seconds;
}

std::optional<std::int64_t> parse_iso_time(std::string_view text) {
  const auto t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const auto date = parse_iso_date(text.substr(0, t));
  if (!date) return std::nullopt;
  std::string_view time = text.substr(t + 1);
  while (time.ends_with('Z')) time.remove_suffix(1);
  const auto first = time.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = time.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto hour = read_decimal<std::uint64_t>(time.substr(0, first));
  const auto minute = read_decimal<std::uint64_t>(time.substr(first + 1, second - first - 1));
  const std::string_view rest = time.substr(second + 1);
  if (!hour || !minute || rest.size() < 2) return std::nullopt;
  const bool digits = rest[0] >= '0' && rest[0] <= '9';
  if (!(digits || rest[0] == '+') || rest[1] < '0' || rest[1] > '9') return std::nullopt;
  const std::int64_t secs = digits ? (rest[0] - '0') * 10 + (rest[1] - '0') : rest[1] - '0';
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (*hour > kMax / 3600 || *minute > kMax / 60) return std::nullopt;
  std::int64_t total = *date;
  if (__builtin_add_overflow(total, static_cast<std::int64_t>(*hour * 3600), &total) ||
      __builtin_add_overflow(total, static_cast<std::int64_t>(*minute * 60), &total) ||
      __builtin_add_overflow(total, secs, &total))
    return std::nullopt;
  return total;
}

}  // namespace vx::core::git
