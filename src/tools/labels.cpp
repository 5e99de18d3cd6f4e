#include "tools/labels.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "core/permit/shell.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tools/args.h"
#include "tools/web/web_tools.h"

namespace vx::tools {
namespace {

using core::permit::collapse_whitespace;

void first_line_of(const ToolArgs& args, std::string_view key, std::string_view raw,
                   std::string& out) {
  if (const std::string* s = arg_string(args, key))
    push_first_line(*s, out);
  else
    push_first_line(raw, out);
}

// The question texts of a question call, or none when the call cannot be read.
std::optional<std::vector<std::string>> question_texts(std::string_view arguments) {
  json::JsonCursor c(arguments);
  if (!json::json_begin_object(c)) return std::nullopt;
  std::string decoded;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return std::nullopt;
    if (!json::json_string_equals(**key, "questions")) {
      if (!json::json_skip_value(c)) return std::nullopt;
      continue;
    }
    // Some models send the array as a JSON string holding it.
    json::JsonCursor inner = c;
    auto str = json::read_json_string_token(c);
    if (str) {
      decoded = std::move(*str);
      inner = json::JsonCursor(decoded);
    }
    if (!json::json_begin_array(inner)) return std::nullopt;
    std::vector<std::string> texts;
    for (;;) {
      auto more = json::json_next_element(inner);
      if (!more) return std::nullopt;
      if (!*more) return texts;
      if (!json::json_begin_object(inner)) return std::nullopt;
      std::string text;
      for (;;) {
        auto k = json::json_next_key(inner);
        if (!k) return std::nullopt;
        if (!*k) break;
        if (json::json_string_equals(**k, "question")) {
          if (auto s = read_collapsed_string(inner)) text = std::move(*s);
        } else if (!json::json_skip_value(inner)) {
          return std::nullopt;
        }
      }
      texts.push_back(std::move(text));
    }
  }
}

struct TodoStep {
  std::string id;
  std::string text;
  std::string state;
};

// The steps of a todo call, or none when the call cannot be read.
std::optional<std::vector<TodoStep>> todo_steps(std::string_view arguments) {
  json::JsonCursor c(arguments);
  if (!json::json_begin_object(c)) return std::nullopt;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return std::nullopt;
    if (!json::json_string_equals(**key, "items")) {
      if (!json::json_skip_value(c)) return std::nullopt;
      continue;
    }
    if (!json::json_begin_array(c)) return std::nullopt;
    std::vector<TodoStep> steps;
    for (;;) {
      auto more = json::json_next_element(c);
      if (!more) return std::nullopt;
      if (!*more) return steps;
      if (!json::json_begin_object(c)) return std::nullopt;
      TodoStep step;
      for (;;) {
        auto k = json::json_next_key(c);
        if (!k) return std::nullopt;
        if (!*k) break;
        std::string* field = json::json_string_equals(**k, "id")      ? &step.id
                             : json::json_string_equals(**k, "text")  ? &step.text
                             : json::json_string_equals(**k, "state") ? &step.state
                                                                      : nullptr;
        auto raw = json::json_raw_value(c);
        if (!raw) return std::nullopt;
        if (!field) continue;
        if (!raw->empty() && raw->front() == '"') {
          json::JsonCursor s(*raw);
          auto v = json::read_json_string_token(s);
          if (!v) return std::nullopt;
          *field = std::move(*v);
        } else if (field == &step.id) {
          *field = std::string(*raw);  // a numeric id
        }
      }
      steps.push_back(std::move(step));
    }
  }
}

bool describe_todo(std::string_view arguments, std::string& out) {
  auto steps = todo_steps(arguments);
  if (!steps) return false;
  if (steps->empty()) {
    out += "clear";
    return true;
  }
  std::size_t done = 0;
  const TodoStep* doing = nullptr;
  for (const auto& s : *steps) {
    if (s.state == "done") ++done;
    if (!doing && s.state == "doing") doing = &s;
  }
  out += fmt::format("{}/{}", done, steps->size());
  if (doing) {
    if (!doing->text.empty()) {
      out += " · ";
      platform::push_terminal_safe(doing->text, out);
    } else if (!doing->id.empty()) {
      out += " · #";
      platform::push_terminal_safe(doing->id, out);
    }
  }
  return true;
}

void describe_read(const ToolArgs& args, std::string_view raw, std::string& out) {
  first_line_of(args, "path", raw, out);
  int64_t offset = arg_int(args, "offset").value_or(0);
  int64_t limit = arg_int(args, "limit").value_or(0);
  if (offset <= 0 && limit <= 0) return;
  int64_t start = offset > 0 ? offset : 1;
  out += fmt::format(":{}", start);
  if (limit > 0) {
    int64_t end = limit - 1 > std::numeric_limits<int64_t>::max() - start
                      ? std::numeric_limits<int64_t>::max()
                      : start + limit - 1;
    out += fmt::format("-{}", end);
  }
}

}  // namespace

void push_first_line(std::string_view text, std::string& out) {
  std::string_view trimmed = platform::trim_unicode_space(text);
  std::size_t lf = trimmed.find('\n');
  std::string_view line = platform::trim_unicode_space(trimmed.substr(0, lf));
  platform::push_terminal_safe(line, out);
  if (lf != std::string_view::npos) out += " …";
}

std::optional<std::string> scan_web_call_for_secrets(std::string_view tool,
                                                     std::string_view arguments) {
  std::string_view key = tool == "web_fetch" ? "url" : tool == "web_search" ? "query" : "";
  if (key.empty()) return std::nullopt;
  auto args = parse_tool_args(arguments);
  if (!args) return std::nullopt;
  const std::string* value = arg_string(*args, key);
  if (!value) return std::nullopt;
  return guard_web_secrets(*value);
}

void describe_tool_call(std::string_view tool, std::string_view arguments, std::string& out) {
  if (auto refusal = scan_web_call_for_secrets(tool, arguments)) {
    push_first_line(*refusal, out);
    return;
  }
  auto parsed = parse_tool_args(arguments);
  if (!parsed) {
    push_first_line(arguments, out);
    return;
  }
  const ToolArgs& args = *parsed;
  std::string_view raw = arguments;
  if (tool == "bash" || tool == "job_start") {
    first_line_of(args, "command", raw, out);
  } else if (tool == "read") {
    describe_read(args, raw, out);
  } else if (tool == "edit" || tool == "write" || tool == "outline") {
    first_line_of(args, "path", raw, out);
  } else if (tool == "grep" || tool == "find") {
    const std::string* pattern = arg_string(args, "pattern");
    if (!pattern) return push_first_line(raw, out);
    push_first_line(*pattern, out);
    out += " in ";
    const std::string* path = arg_string(args, "path");
    push_first_line(path ? std::string_view(*path) : ".", out);
    if (const std::string* glob = arg_string(args, "glob")) {
      out += " (";
      push_first_line(*glob, out);
      out += ")";
    }
  } else if (tool == "symbol") {
    first_line_of(args, "name", raw, out);
  } else if (tool == "web_fetch") {
    first_line_of(args, "url", raw, out);
  } else if (tool == "web_search") {
    first_line_of(args, "query", raw, out);
  } else if (tool == "task") {
    first_line_of(args, arg_string(args, "description") ? "description" : "prompt", raw, out);
  } else if (tool == "todo") {
    std::size_t mark = out.size();
    if (!describe_todo(arguments, out)) {
      out.resize(mark);
      push_first_line(raw, out);
    }
  } else if (tool == "question") {
    auto texts = question_texts(arguments);
    if (!texts) return push_first_line(raw, out);
    // The question window drops the model's bold markers; its row does too.
    for (std::size_t i = 0; i < texts->size(); ++i) {
      if (i > 0) out += " · ";
      std::string& text = (*texts)[i];
      for (std::size_t at; (at = text.find("**")) != std::string::npos;) text.erase(at, 2);
      platform::push_terminal_safe(text, out);
    }
  } else if (tool == "job_output" || tool == "job_stop") {
    if (auto id = arg_int(args, "id"))
      out += fmt::format("job {}", *id);
    else
      push_first_line(raw, out);
  } else if (tool == "remind" || tool == "cron_create") {
    first_line_of(args, "when", raw, out);
    out += " · ";
    if (const std::string* prompt = arg_string(args, "prompt")) push_first_line(*prompt, out);
  } else if (tool == "cron_delete") {
    first_line_of(args, "id", raw, out);
  } else if (tool == "cron_list") {
    // Nothing to show beyond the tool's name.
  } else if (tool == "send_message") {
    const std::string* to = arg_string(args, "to");
    if (!to) return push_first_line(raw, out);
    out += "→ ";
    push_first_line(*to, out);
    if (const std::string* message = arg_string(args, "message")) {
      out += " · ";
      push_first_line(*message, out);
    }
  } else if (tool == "memory_write") {
    if (arg_bool(args, "deleted").value_or(false)) out += "delete ";
    first_line_of(args, "key", raw, out);
  } else if (tool == "memory_search") {
    first_line_of(args, arg_string(args, "key") ? "key" : "query", raw, out);
  } else {
    push_first_line(raw, out);
  }
}

std::string tool_call_label(std::string_view tool, std::string_view arguments) {
  std::string out;
  describe_tool_call(tool, arguments, out);
  return out;
}

std::pair<std::optional<std::string>, std::optional<std::string>> string_arg_pair(
    std::string_view arguments, std::string_view key_one, std::string_view key_two) {
  auto args = parse_tool_args(arguments);
  if (!args) return {};
  auto pick = [&](std::string_view key) -> std::optional<std::string> {
    if (const std::string* s = arg_string(*args, key)) return *s;
    return std::nullopt;
  };
  return {pick(key_one), pick(key_two)};
}

std::optional<std::string> read_collapsed_string(json::JsonCursor& c) {
  std::size_t at = c.pos;
  while (at < c.text.size() &&
         (c.text[at] == ' ' || c.text[at] == '\t' || c.text[at] == '\n' || c.text[at] == '\r'))
    ++at;
  if (at >= c.text.size() || c.text[at] != '"') {
    (void)json::json_skip_value(c);
    return std::nullopt;
  }
  auto s = json::read_json_string_token(c);
  if (!s) return std::nullopt;
  return collapse_whitespace(*s);
}

std::string count_phrase(std::uint64_t count, std::string_view noun) {
  if (count == 1) return fmt::format("1 {}", noun);
  return fmt::format("{} {}s", count, noun);
}

}  // namespace vx::tools
