// The question tool: checking the model's questions, waiting for the person
// through the front end's asker, and the texts the model reads back.
#include "core/turn/question.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/agent_session.h"
#include "core/permit/shell.h"
#include "core/toolset/table.h"
#include "json/json.h"
#include "platform/text/unicode_space.h"

namespace vx::core {

namespace {

constexpr size_t kMaxArgumentBytes = 16384;
constexpr size_t kMaxQuestions = 4;
constexpr size_t kMaxOptions = 4;
constexpr std::string_view kNeedQuestions =
    "questions: 1-4 questions are needed, each {question, header, options}";
constexpr std::string_view kNotAnObject =
    "the JSON of the arguments is not valid: an object is expected";
constexpr std::string_view kTooMany =
    "at most 4 questions in one call: ask the ones that block the work first, the rest after "
    "their answers";
constexpr std::string_view kMustDiffer =
    "question texts must differ, and labels must differ within a question";
constexpr std::string_view kInterrupted = "the call was not run: the turn was interrupted";

using Refused = std::unexpected<std::string>;

std::string not_a_question(size_t n) {
  return fmt::format("question {} is not an object {{question, header, options}}", n);
}

std::string bad_options(size_t n) {
  return fmt::format("question {}: options is an array of {{label, description}}", n);
}

// A string value decoded into `out`; false when the value is not a string.
bool read_text(json::JsonCursor& c, std::string& out) {
  auto s = json::json_read_string(c);
  if (!s) return false;
  out.clear();
  if (!s->has_escapes) {
    out.assign(s->text);
    return true;
  }
  return json::json_decode_string(s->text, out).has_value();
}

// One element of `options`: a bare label, or {label, description}.
std::expected<QuestionOption, std::string> read_option(json::JsonCursor& c, size_t n) {
  QuestionOption o;
  json::JsonCursor probe = c;
  if (json::json_read_string(probe)) {
    if (!read_text(c, o.label)) return Refused(bad_options(n));
    return o;
  }
  if (!json::json_begin_object(c)) return Refused(bad_options(n));
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return Refused(bad_options(n));
    if (!*key) return o;
    bool ok = true;
    if (json::json_string_equals(**key, "label"))
      ok = read_text(c, o.label);
    else if (json::json_string_equals(**key, "description"))
      ok = read_text(c, o.description);
    else
      ok = json::json_skip_value(c).has_value();
    if (!ok) return Refused(bad_options(n));
  }
}

std::expected<std::vector<QuestionOption>, std::string> read_options(json::JsonCursor& c,
                                                                     size_t n) {
  if (!json::json_begin_array(c)) return Refused(bad_options(n));
  std::vector<QuestionOption> options;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return Refused(bad_options(n));
    if (!*more) return options;
    if (options.size() == kMaxOptions)
      return Refused(
          fmt::format("question {} has more than {} options: group them or split the question", n,
                      kMaxOptions));
    auto o = read_option(c, n);
    if (!o) return Refused(std::move(o.error()));
    options.push_back(std::move(*o));
  }
}

std::expected<Question, std::string> read_question(json::JsonCursor& c, size_t n) {
  if (!json::json_begin_object(c)) return Refused(not_a_question(n));
  Question q;
  bool have_options = false;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return Refused(not_a_question(n));
    if (!*key) break;
    bool ok = true;
    if (json::json_string_equals(**key, "question")) {
      ok = read_text(c, q.question);
    } else if (json::json_string_equals(**key, "header")) {
      ok = read_text(c, q.header);
    } else if (json::json_string_equals(**key, "options")) {
      auto options = read_options(c, n);
      if (!options) return Refused(std::move(options.error()));
      q.options = std::move(*options);
      have_options = true;
    } else if (json::json_string_equals(**key, "multiSelect")) {
      auto b = json::json_read_bool(c);
      ok = b.has_value();
      if (ok) q.multi_select = *b;
    } else {
      ok = json::json_skip_value(c).has_value();
    }
    if (!ok) return Refused(not_a_question(n));
  }
  if (!have_options) return Refused(bad_options(n));
  if (q.options.size() < 2)
    return Refused(fmt::format(
        "question {} (\"{}\") has fewer than 2 options: a single path is not a question "
        "\xE2\x80\x94 "
        "say it is the approach you are taking and go on; do not invent a second option",
        n, q.question));
  const bool empty_label = std::any_of(q.options.begin(), q.options.end(),
                                       [](const QuestionOption& o) { return o.label.empty(); });
  if (q.question.empty() || empty_label)
    return Refused(
        fmt::format("question {}: the question text and every label must be non-empty", n));
  if (q.header.empty()) q.header = fmt::format("Q{}", n);
  return q;
}

std::expected<std::vector<Question>, std::string> read_questions(std::string_view array_text) {
  json::JsonCursor c(array_text);
  if (!json::json_begin_array(c)) return Refused(std::string(kNeedQuestions));
  std::vector<Question> questions;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return Refused(not_a_question(questions.size() + 1));
    if (!*more) break;
    if (questions.size() == kMaxQuestions) return Refused(std::string(kTooMany));
    auto q = read_question(c, questions.size() + 1);
    if (!q) return Refused(std::move(q.error()));
    questions.push_back(std::move(*q));
  }
  if (questions.empty()) return Refused(std::string(kNeedQuestions));
  return questions;
}

bool all_distinct(const std::vector<Question>& questions) {
  for (size_t i = 0; i < questions.size(); ++i) {
    const auto& opts = questions[i].options;
    for (size_t j = i + 1; j < questions.size(); ++j)
      if (questions[i].question == questions[j].question) return false;
    for (size_t a = 0; a < opts.size(); ++a)
      for (size_t b = a + 1; b < opts.size(); ++b)
        if (opts[a].label == opts[b].label) return false;
  }
  return true;
}

std::string answer_text(const Question& q, const QuestionAnswer& a) {
  std::string out;
  for (size_t i = 0; i < q.options.size() && i < 8; ++i) {
    if (!(a.marked & (1u << i))) continue;
    if (!out.empty()) out += "; ";
    out += q.options[i].label;
  }
  const std::string own = permit::collapse_whitespace(a.own_text);
  if (!own.empty()) {
    if (!out.empty()) out += "; and ";
    out += "in their own words: ";
    out += own;
  }
  return out;
}

}  // namespace

std::expected<QuestionCall, std::string> parse_question_call(std::string_view call_id,
                                                             std::string_view arguments) {
  if (arguments.size() > kMaxArgumentBytes)
    return Refused(
        fmt::format("the questions are too long ({} KiB of 16): shorten the descriptions",
                    (arguments.size() + 1023) / 1024));
  json::JsonCursor c(arguments);
  if (!json::json_begin_object(c)) return Refused(std::string(kNotAnObject));
  // Some models send the array as a JSON string that holds it.
  std::string decoded;
  std::optional<std::string_view> array_text;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) break;
    if (!json::json_string_equals(**key, "questions")) {
      if (!json::json_skip_value(c)) break;
      continue;
    }
    json::JsonCursor probe = c;
    if (json::json_read_string(probe)) {
      if (read_text(c, decoded)) array_text = decoded;
    } else if (auto raw = json::json_raw_value(c)) {
      array_text = *raw;
    }
    break;
  }
  if (!array_text) return Refused(std::string(kNeedQuestions));
  auto questions = read_questions(*array_text);
  if (!questions) return Refused(std::move(questions.error()));
  if (!all_distinct(*questions)) return Refused(std::string(kMustDiffer));
  return QuestionCall{std::string(call_id), std::move(*questions)};
}

bool is_answered(const QuestionAnswer& answer) {
  return answer.marked != 0 || !platform::trim_unicode_space(answer.own_text).empty();
}

std::string format_answer_line(size_t number, const Question& question,
                               const QuestionAnswer* answer) {
  std::string text;
  if (answer && is_answered(*answer)) text = answer_text(question, *answer);
  if (text.empty()) text = "not answered";
  return fmt::format("{}. [{}] {} \xE2\x86\x92 {}\n", number, question.header, question.question,
                     text);
}

std::string questions_closed_note(const std::vector<Question>& questions,
                                  const std::vector<QuestionAnswer>& answers) {
  std::string out =
      "The person closed the questions to answer in the conversation instead. Do not guess their "
      "answers: end your turn here and wait for their message.";
  bool headed = false;
  for (size_t i = 0; i < questions.size() && i < answers.size(); ++i) {
    if (!is_answered(answers[i])) continue;
    if (!headed) out += "\nBefore closing they had chosen:";
    headed = true;
    std::string line = format_answer_line(i + 1, questions[i], &answers[i]);
    line.pop_back();
    out += '\n';
    out += line;
  }
  return out;
}

ToolOutput question_outcome_output(const std::vector<Question>& questions,
                                   const AskOutcome& outcome) {
  switch (outcome.kind) {
    case AskOutcomeKind::Answered: {
      std::string out = "The person answered:\n";
      bool all = true;
      for (size_t i = 0; i < questions.size(); ++i) {
        const QuestionAnswer* a = i < outcome.answers.size() ? &outcome.answers[i] : nullptr;
        if (!a || !is_answered(*a)) all = false;
        out += format_answer_line(i + 1, questions[i], a);
      }
      out += all ? "Go on with these answers."
                 : "Go on with these answers; where there is none, decide yourself and say what "
                   "you chose.";
      return ToolOutput::ok(std::move(out));
    }
    case AskOutcomeKind::Closed:
      return ToolOutput::error(questions_closed_note(questions, outcome.answers));
    case AskOutcomeKind::Cancelled:
      return ToolOutput::error(std::string(kInterrupted));
    case AskOutcomeKind::Nobody:
      break;
  }
  return ToolOutput::error(fmt::format(
      "There is nobody to answer here ({}). Decide yourself, say what you assumed, and go on.",
      outcome.reason));
}

void install_question_asker(AgentSession& s, std::shared_ptr<QuestionAsker> asker) {
  if (!s.tooling.questions_allowed) return;
  s.services.question_asker = std::move(asker);
  s.tooling.can_ask_person = true;
  const bool listed = std::any_of(s.tooling.builtin_tools.begin(), s.tooling.builtin_tools.end(),
                                  [](const ai::ToolSpec& t) { return t.name == "question"; });
  if (listed) return;
  if (std::optional<ToolSpec> spec = builtin_tool_spec("question"))
    s.tooling.builtin_tools.push_back({spec->name, spec->description, spec->input_schema});
}

ToolOutput answer_question_call(AgentSession& s, std::string_view call_id,
                                std::string_view arguments) {
  auto call = parse_question_call(call_id, arguments);
  if (!call) return ToolOutput::error(std::move(call.error()));
  // The asker may poll from another thread: it holds its own copy of the flag.
  const AskOutcome outcome = s.services.question_asker->ask(
      call->questions, [flag = s.services.cancel] { return flag && flag->is_set(); });
  return question_outcome_output(call->questions, outcome);
}

}  // namespace vx::core
