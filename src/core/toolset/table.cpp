// The built-in tool specs; the schemas are sent exactly as written.
#include "core/toolset/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vx::core {
namespace {

struct Builtin {
  std::string_view name, description, schema;
};

constexpr std::array<Builtin, 25> kBuiltins =
    {
        {
            {"read", "Read the file or image at path. offset, limit: window of lines.",
             R"({"type":"object","properties":{"path":{"type":"string"},"offset":{"type":"integer"},"limit":{"type":"integer"}},"required":["path"]})"},
            {"write", "Write the whole file atomically.",
             R"({"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}},"required":["path","content"]})"},
            {"edit", "Replace an exact fragment of a file. old must occur once unless replace_all.",
             R"({"type":"object","properties":{"path":{"type":"string"},"old":{"type":"string"},"new":{"type":"string"},"replace_all":{"type":"boolean"}},"required":["path","old","new"]})"},
            {"grep", "Find lines by regex. glob narrows by file name.",
             R"({"type":"object","properties":{"pattern":{"type":"string"},"path":{"type":"string"},"glob":{"type":"string"},"ignore_case":{"type":"boolean"},"limit":{"type":"integer"}},"required":["pattern"]})"},
            {"find", "Find files by name pattern: * ? [] and ** for nesting.",
             R"({"type":"object","properties":{"pattern":{"type":"string"},"path":{"type":"string"},"limit":{"type":"integer"}},"required":["pattern"]})"},
            {"bash",
             "Run a command in bash, or sh without one. timeout_ms may only lower the limit.",
             R"({"type":"object","properties":{"command":{"type":"string"},"timeout_ms":{"type":"integer"}},"required":["command"]})"},
            {"todo", "The whole list of steps.",
             R"({"type":"object","properties":{"items":{"type":"array","items":{"type":"object","properties":{"id":{"type":"integer"},"text":{"type":"string"},"state":{"type":"string","enum":["todo","doing","done"]},"after":{"type":"string"}}}}}})"},
            {"memory_write",
             "Remember a fact (max 600 chars) for later sessions; the same key revises it.",
             R"({"type":"object","properties":{"key":{"type":"string","description":"area.topic"},"text":{"type":"string"},"source":{"type":"string","description":"path:line or origin"},"deleted":{"type":"boolean"}},"required":["key","text","source"]})"},
            {"memory_search", "Find remembered facts by words, or one by key.",
             R"({"type":"object","properties":{"query":{"type":"string"},"key":{"type":"string"}}})"},
            {"symbol",
             "Where a name is defined (exact, its start, a part), else files ranked by its words "
             "(`check token`): path:line "
             "and line. refs adds uses.",
             R"({"type":"object","properties":{"name":{"type":"string"},"refs":{"type":"boolean"},"limit":{"type":"integer"}},"required":["name"]})"},
            {"outline", "Definitions of a file or directory, one line each, no bodies.",
             R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})"},
            {"remind",
             "Run a prompt later: 18:00 | in 45m | every 10m | cron */15 * * * *. `cancel ID`.",
             R"({"type":"object","properties":{"when":{"type":"string"},"prompt":{"type":"string"}},"required":["when"]})"},
            {"cron_create",
             "Run a prompt later in this session: at a time, after a delay, every interval or by "
             "cron. Returns its id; the "
             "person sees it.",
             R"({"type":"object","properties":{"when":{"type":"string","description":"18:00 | in 45m | every 10m | cron */15 * * * *"},"prompt":{"type":"string"}},"required":["when","prompt"]})"},
            {"cron_list", "The session's schedules: id, when, next run, last result.",
             R"({"type":"object","properties":{}})"},
            {"cron_delete", "Cancel a schedule by its id.",
             R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]})"},
            {"book_search",
             "Search the person's books that are on (mirrath): 1-5 phrasings, terms and exact "
             "names. Hits with ids.",
             R"({"type":"object","properties":{"queries":{"type":"array","items":{"type":"string"}},"books":{"type":"array","items":{"type":"string"}},"top_k":{"type":"integer"}},"required":["queries"]})"},
            {"book_read",
             "Read a book hit by its id: the chunk, its neighbors or its whole section.",
             R"({"type":"object","properties":{"id":{"type":"string"},"scope":{"type":"string","enum":["chunk","neighbors","section"]},"offset":{"type":"integer"}},"required":["id"]})"},
            {"job_start",
             "Run a command in the background (server, watcher, long build); returns its id at "
             "once.",
             R"({"type":"object","properties":{"command":{"type":"string"}},"required":["command"]})"},
            {"job_output",
             "A job's new output and whether it runs. wait_ms (to 600000) waits for output, or its "
             "end with until \"end\"; a "
             "letter, the person or Ctrl+C cut it short. With wait_ms, the message's only call; "
             "never chain sleeps.",
             R"({"type":"object","properties":{"id":{"type":"integer"},"wait_ms":{"type":"integer"},"until":{"enum":["output","end"]}},"required":["id"]})"},
            {"job_stop", "Stop a job and its process group.",
             R"({"type":"object","properties":{"id":{"type":"integer"}},"required":["id"]})"},
            {"web_fetch", "Fetch a public URL as untrusted text.",
             R"({"type":"object","properties":{"url":{"type":"string"}},"required":["url"]})"},
            {"web_search", "Search the web. raw: sources without synthesis.",
             R"({"type":"object","properties":{"query":{"type":"string"},"raw":{"type":"boolean"}},"required":["query"]})"},
            {"question",
             "Ask 1-4 questions, 2-4 options each (or free text). For blocking decisions only, "
             "never whether to go on. Put "
             "recommended first as (Recommended). First write a plain-language > [!RECAP] block.",
             R"({"type":"object","properties":{"questions":{"type":"array","items":{"type":"object","properties":{"question":{"type":"string"},"header":{"type":"string","description":"max 12 chars"},"options":{"type":"array","items":{"type":"object","properties":{"label":{"type":"string"},"description":{"type":"string"}},"required":["label"]}},"multiSelect":{"type":"boolean"}},"required":["question","header","options"]}}},"required":["questions"]})"},
            {"send_message",
             "Message a session from list_agents; replies come the same way. With a peer in the "
             "repo, use your own worktree, "
             "agree who does what (the user's assignment wins) and take tasks a coordinator sends.",
             R"({"type":"object","properties":{"to":{"type":"string"},"message":{"type":"string"},"reply_to":{"type":"string","description":"id of the message answered"}},"required":["to","message"]})"},
            {"list_agents", "List sessions you can message and your name.",
             R"({"type":"object","properties":{}})"},
        }};

}  // namespace

std::string no_tool_answer(std::string_view name) {
  return fmt::format("there is no tool `{}`; available: read, write, edit, grep, find, bash, todo",
                     name);
}

std::string no_tool_answer(std::string_view name, const std::vector<std::string>& offered) {
  std::string available;
  for (std::string_view tool : {"read", "write", "edit", "grep", "find", "bash", "todo"}) {
    if (std::find(offered.begin(), offered.end(), tool) == offered.end()) continue;
    if (!available.empty()) available += ", ";
    available += tool;
  }
  if (available.empty()) return fmt::format("there is no tool `{}` in this session", name);
  return fmt::format("there is no tool `{}`; available: {}", name, available);
}

std::optional<ToolSpec> builtin_tool_spec(std::string_view name) {
  for (const auto& b : kBuiltins)
    if (b.name == name)
      return ToolSpec{std::string(b.name), std::string(b.description), std::string(b.schema)};
  return std::nullopt;
}

void add_tool_specs(std::vector<ToolSpec>& list, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (std::any_of(list.begin(), list.end(), [&](const ToolSpec& s) { return s.name == name; }))
      continue;
    if (auto spec = builtin_tool_spec(name)) list.push_back(std::move(*spec));
  }
}

void add_base_tools(std::vector<ToolSpec>& list) {
  add_tool_specs(list, {"read", "write", "edit", "grep", "find", "bash", "todo"});
}

void add_memory_tools(std::vector<ToolSpec>& list, bool writable) {
  if (writable) add_tool_specs(list, {"memory_write"});
  add_tool_specs(list, {"memory_search"});
}

void add_job_tools(std::vector<ToolSpec>& list) {
  add_tool_specs(list, {"job_start", "job_output", "job_stop"});
}

void add_index_tools(std::vector<ToolSpec>& list) {
  add_tool_specs(list, {"symbol", "outline"});
}

void add_schedule_tools(std::vector<ToolSpec>& list, bool schedules_in_use) {
  add_tool_specs(list, {"remind"});
  if (schedules_in_use) add_tool_specs(list, {"cron_create", "cron_list", "cron_delete"});
}

bool books_offered(bool has_shelf, const std::vector<std::string>& book_names,
                   bool any_on_for_project) {
  if (has_shelf) return true;
  for (const auto& n : book_names)
    if (n.size() >= 4 && n.starts_with("web-")) return true;
  return any_on_for_project;
}

void add_book_tools(std::vector<ToolSpec>& list) {
  add_tool_specs(list, {"book_search", "book_read"});
}

void insert_index_section(std::string& system_text, size_t pos, std::string_view section) {
  if (pos > system_text.size() ||
      (pos < system_text.size() && (static_cast<unsigned char>(system_text[pos]) & 0xC0) == 0x80))
    pos = system_text.size();
  system_text.insert(pos, section);
}

}  // namespace vx::core
