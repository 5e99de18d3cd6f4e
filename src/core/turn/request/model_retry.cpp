// The retry rule of a model request.
#include "core/turn/request/model_retry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <variant>

#include "ai/capability.h"
#include "ai/provider_failure.h"
#include "ai/traits.h"
#include "core/accounts/session_account.h"
#include "core/catalog/catalog.h"
#include "core/providers/extra.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/wait.h"

namespace vx::core {
namespace {

using Clock = platform::Clock;

// The failure text of an attempt and whether it came from a Provider failure.
struct FailureText {
  std::optional<std::string> text;
  bool provider = false;
};

FailureText failure_text(const RequestResult& r) {
  if (!r) {
    if (r.error().kind == TurnFailure::Kind::Provider) return {r.error().text, true};
    if (r.error().kind == TurnFailure::Kind::Typed) return {r.error().text, false};
    return {};
  }
  if (r->stream_error) return {r->stream_error->second, false};
  return {};
}

// Provider texts count only with a request-error status.
std::optional<std::string> request_error_text(const FailureText& f) {
  if (!f.text) return std::nullopt;
  if (f.provider) {
    std::optional<uint16_t> st = status_in_error_text(*f.text);
    if (!st || (*st != 400 && *st != 413 && *st != 415 && *st != 422)) return std::nullopt;
  }
  return f.text;
}

bool mentions(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// Every maximal run of ASCII digits that fits in 32 bits.
std::vector<uint32_t> numbers_in(std::string_view text) {
  std::vector<uint32_t> out;
  for (const platform::DigitRun& run : platform::digit_runs(text))
    if (run.fits) out.push_back(run.value);
  return out;
}

std::string_view first_line(std::string_view t) {
  t = t.substr(0, t.find('\n'));
  if (t.ends_with('\r')) t.remove_suffix(1);
  return t;
}

// The first n Unicode scalar values of UTF-8 text.
std::string_view first_chars(std::string_view t, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return t.substr(0, i);
}

uint64_t traits_flags_of(const AgentSession& s) {
  return s.choice.traits_flags != 0
             ? s.choice.traits_flags
             : ai::resolve_model_traits(s.choice.account, s.choice.model, {}).flags;
}

// Under the catalogue's lock: lowers the model's learned output limit ("room")
// to `limit` when it is unset or above it, adding the model when missing.
void record_output_limit(const std::filesystem::path& dir, const std::string& account,
                         const std::string& model, uint32_t limit) {
  // A first run has no configuration directory yet: the limit learned is kept
  // all the same, or every run would meet the same refusal again.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  auto lock = platform::open_lock_file(dir, "models.toml", std::chrono::seconds(1));
  if (!lock) return;
  ModelCatalog catalog = read_model_catalog(dir);
  std::vector<ModelCatalogInfo> infos = list_catalog_models(catalog, account);
  auto it = std::find_if(infos.begin(), infos.end(),
                         [&](const ModelCatalogInfo& i) { return i.name == model; });
  if (it != infos.end() && it->room != 0 && it->room <= limit) return;
  if (it == infos.end()) {
    infos.emplace_back().name = model;
    it = std::prev(infos.end());
  }
  it->room = limit;
  (void)write_model_catalog(dir, account, std::move(infos),
                            catalog_taken_at(catalog, account).value_or(0));
}

// A lesson about the model written in the background; the turn does not wait for it.
void record_output_limit_in_background(const AgentSession& s, uint32_t limit) {
  if (!s.choice.config_dir) return;
  write_lesson_in_background(
      "vx-out-limit",
      [dir = *s.choice.config_dir, account = s.choice.account, model = s.choice.model, limit] {
        record_output_limit(dir, account, model, limit);
      });
}

bool is_transient(const RequestResult& r) {
  if (!r) {
    if (r.error().kind != TurnFailure::Kind::Provider) return false;
    const std::string& t = r.error().text;
    if (std::optional<uint16_t> st = status_in_error_text(t)) {
      uint16_t c = *st;
      return c == 408 || c == 425 || c == 429 || c == 500 || c == 502 || c == 503 || c == 504 ||
             c == 507 || (c >= 520 && c <= 529);
    }
    // An outside program's busy service or spent plan: what a 503 or a 429 would be.
    if (std::optional<ai::ProviderFailureKind> worded = ai::worded_failure_kind(t))
      return *worded == ai::ProviderFailureKind::Unavailable ||
             *worded == ai::ProviderFailureKind::PlanLimit;
    return t.starts_with(kNetworkPrefix) && !mentions(ascii_lower(t), "refused");
  }
  if (!r->stream_error) return false;
  static constexpr std::array<std::string_view, 10> kTypes = {"slow_down",
                                                              "api_error",
                                                              "server_error",
                                                              "timeout_error",
                                                              "overloaded_error",
                                                              "rate_limit_error",
                                                              "service_unavailable",
                                                              "rate_limit_exceeded",
                                                              "server_is_overloaded",
                                                              "internal_server_error"};
  return std::find(kTypes.begin(), kTypes.end(), r->stream_error->first) != kTypes.end();
}

// The delay the HTTP backend's last answer asked for.
std::optional<uint32_t> remembered_delay(ai::ModelBackend& backend) {
  auto* record = dynamic_cast<ai::BackendRecord*>(&backend);
  if (!record) return std::nullopt;
  auto* http = std::get_if<ai::HttpApiBackend>(&record->variant());
  if (!http || !http->session) return std::nullopt;
  const ai::HttpClient& c = http->session->client();
  if (!c.retry_after_present) return std::nullopt;
  return c.retry_after_seconds;
}

}  // namespace

uint64_t retry_delay_seconds(bool status_429, uint32_t k) {
  uint64_t base = status_429 ? 5 : 1;
  uint32_t doublings = std::min<uint32_t>(k == 0 ? 0 : k - 1, 4);
  return std::min<uint64_t>(base << doublings, 60);
}

ai::EffortLevel session_effort(const AgentSession& s) {
  return ai::clamp_effort(s.choice.effort, ai::model_efforts(s.choice.model, traits_flags_of(s)));
}

RequestResult classify_and_retry_request(AgentSession& s, ai::ModelBackend& backend, ai::Wire wire,
                                         const TurnEventSink& sink) {
  const Clock& clock =
      s.services.clock_for_tests ? *s.services.clock_for_tests : platform::system_clock();
  auto tell = [&](TurnEvent e) {
    if (sink) sink(e);
  };
  uint32_t retries = 0;
  uint32_t lowerings = 0;
  bool effort_handled = false;
  bool fast_handled = false;
  s.request.fast_tier_at_limit = false;

  while (true) {
    NoticeTarget target{&sink, false};
    RequestResult result = send_model_request(s, backend, wire, target);
    bool shown = target.answer_text_shown;
    FailureText ft = failure_text(result);
    std::optional<std::string> request_error = request_error_text(ft);

    // Rule 1: the output limit.
    if (lowerings < 2 && !shown && request_error && s.request.request_output_limit >= 1025) {
      std::string lower = ascii_lower(*request_error);
      if (mentions(lower, "max_tokens") || mentions(lower, "max_completion_tokens") ||
          mentions(lower, "maxoutputtokens") || mentions(lower, "max_output_tokens") ||
          mentions(lower, "output tokens")) {
        uint32_t limit = s.request.request_output_limit;
        std::optional<uint32_t> best;
        for (uint32_t n : numbers_in(lower))
          if (n >= 1024 && n < limit && (!best || n > *best)) best = n;
        uint32_t new_limit = best.value_or(limit / 2);
        uint32_t diff = limit - new_limit;
        s.request.output_budget = s.request.output_budget > diff
                                      ? std::max<uint32_t>(s.request.output_budget - diff, 1024)
                                      : 1024;
        std::vector<uint32_t> stated = numbers_in(*request_error);
        bool named = std::find(stated.begin(), stated.end(), new_limit) != stated.end();
        if (named &&
            (s.request.learned_output_cap == 0 || new_limit < s.request.learned_output_cap)) {
          s.request.learned_output_cap = new_limit;
          record_output_limit_in_background(s, new_limit);
        }
        tell(TurnEvent::retry(lowerings + 1, 2, 0,
                              fmt::format("the output limit came down to {} tokens", new_limit)));
        ++lowerings;
        continue;
      }
    }

    // Rule 2: the effort.
    if (!effort_handled && !shown && request_error) {
      std::string lower = ascii_lower(*request_error);
      if ((mentions(lower, "effort") || mentions(lower, "thinking.type")) &&
          !is_context_overflow_error(*request_error)) {
        uint64_t flags = traits_flags_of(s);
        ai::EffortLevel old_level =
            ai::clamp_effort(s.choice.effort, ai::model_efforts(s.choice.model, flags));
        uint64_t new_flags =
            (flags & ~(uint64_t{1} << static_cast<unsigned>(old_level))) | ai::kTraitOwnList;
        ai::EffortLevel new_level =
            ai::clamp_effort(s.choice.effort, ai::model_efforts(s.choice.model, new_flags));
        if (new_level != old_level) {
          s.choice.traits_flags = new_flags;
          // The level the session runs at from now on: the log's model record and what a
          // continued run starts from name the level sent, not the refused one.
          s.choice.effort = new_level;
          tell(TurnEvent::notice(TurnEventKind::Harness,
                                 effort_not_taken_text(old_level, s.choice.model, new_level)));
          if (s.choice.config_dir)
            record_refusal_in_background(*s.choice.config_dir, s.choice.account, s.choice.model,
                                         static_cast<unsigned>(old_level));
          effort_handled = true;
          continue;
        }
      }
    }

    // Rule 3: the fast speed tier.
    std::string_view provider = account_provider(s);
    if (!fast_handled && !shown && !s.request.fast_tier_at_limit && !s.request.speed_tier.empty() &&
        (provider == "anthropic" || provider == "claude-code") &&
        ai::is_claude_opus_4_8_or_later(s.choice.model)) {
      bool at_limit = false;
      if (!result && result.error().kind == TurnFailure::Kind::Typed)
        at_limit =
            result.error().type == "rate_limit_error" || result.error().type == "overloaded_error";
      if (!result && result.error().kind == TurnFailure::Kind::Provider) {
        std::optional<uint16_t> st = status_in_error_text(result.error().text);
        at_limit =
            st == 429 || st == 529 ||
            ai::worded_failure_kind(result.error().text) == ai::ProviderFailureKind::PlanLimit;
      }
      if (at_limit) {
        s.request.fast_tier_at_limit = true;
        tell(TurnEvent::notice(TurnEventKind::Harness,
                               "fast mode is at its limit: this step goes at the standard speed"));
        fast_handled = true;
        continue;
      }
      if (request_error) {
        std::string lower = ascii_lower(*request_error);
        if (mentions(lower, "fast") || mentions(lower, "speed")) {
          s.request.speed_tier.clear();
          tell(TurnEvent::notice(
              TurnEventKind::Harness,
              fmt::format("fast mode refused for {}: standard speed from now on", s.choice.model)));
          if (s.choice.config_dir)
            record_refusal_in_background(*s.choice.config_dir, s.choice.account, s.choice.model,
                                         62);
          fast_handled = true;
          continue;
        }
      }
    }

    // Rule 4: retry after a wait.
    s.request.answer_text_shown = shown;
    ++retries;
    uint32_t k = retries;
    if (result && !result->stream_error) return result;
    if (!result && result.error().kind != TurnFailure::Kind::Provider) return result;
    bool allowed = k <= s.request.retry_ceiling && !shown && !s.cancelled() &&
                   !(s.request.has_fallback_chain && !result &&
                     mentions(result.error().text, "sent nothing for"));
    bool transient = is_transient(result);
    std::string lower = ascii_lower(ft.text.value_or(""));
    bool retried = transient;
    if (mentions(lower, "quota") || mentions(lower, "usage_limit") ||
        mentions(lower, "usage limit") || mentions(lower, "billing") || mentions(lower, "credit"))
      retried = transient &&
                (mentions(lower, "allocated quota exceeded") || mentions(lower, "throttling"));
    if (!retried || !allowed) return result;

    std::optional<uint16_t> status =
        !result ? status_in_error_text(result.error().text) : std::nullopt;
    uint64_t delay;
    std::optional<uint32_t> asked = status ? remembered_delay(backend) : std::nullopt;
    if (asked)
      delay = std::min<uint64_t>(*asked, 60);
    else
      delay = retry_delay_seconds(status == 429, k);

    std::string text = ft.text.value_or("");
    std::string_view line = first_line(text);
    std::optional<std::string> shorter = format_provider_error(line);
    std::string why(first_chars(shorter ? std::string_view(*shorter) : line, 480));
    tell(TurnEvent::retry(k, s.request.retry_ceiling, delay * 1000, std::move(why)));
    if (!platform::sleep_until_or_cancel(std::chrono::seconds(delay), s.services.cancel, clock))
      return result;
  }
}

}  // namespace vx::core
