// Test helper for request bodies.
#include "request_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace vx::ai::fixture {

namespace {

ContentItem image(MediaKind kind, bool with_data, std::string name) {
  ContentItem c;
  c.kind = ItemKind::Image;
  c.flag = uint8_t(kind);
  c.width = 800;
  c.height = 600;
  c.size = 125000;
  c.name = name;
  c.path = "shots/" + name;
  if (with_data) c.data = std::make_shared<const std::string>("\x89PNG");
  return c;
}

ContentItem pdf(bool with_data) {
  ContentItem c;
  c.kind = ItemKind::Document;
  c.flag = uint8_t(MediaKind::Pdf);
  c.pages = 12;
  c.size = 2000000;
  c.name = "spec.pdf";
  if (with_data) c.data = std::make_shared<const std::string>("%PDF-1.7");
  return c;
}

}  // namespace

std::string awkward_text(size_t n, uint32_t seed) {
  static constexpr std::string_view kPieces[] = {"plain words ",
                                                 "\"",
                                                 "\\",
                                                 "\n",
                                                 "\t",
                                                 "\x01",
                                                 "\x1f",
                                                 "\x7f",
                                                 "\xC3\xA9",
                                                 "\xE2\x82\xAC",
                                                 "\xF0\x9F\x98\x80",
                                                 "\xC3",
                                                 "\x80",
                                                 "\xF0\x9F",
                                                 "\xED\xA0\x80",
                                                 "\xFF",
                                                 "\xE2\x82",
                                                 "x",
                                                 "</script>",
                                                 "0123456789abcdef"};
  std::string out;
  out.reserve(n + 16);
  uint32_t state = seed * 2654435761u + 1;
  while (out.size() < n) {
    state = state * 1664525u + 1013904223u;
    out.append(kPieces[(state >> 16) % std::size(kPieces)]);
  }
  out.resize(n);
  return out;
}

SplicedCase one_spliced_text(std::string text) {
  SplicedCase c;
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "text");
  json::jsonw_string_lossy(w, text);
  json::jsonw_key(w, "after");
  json::jsonw_i64(w, 1);
  json::jsonw_end_object(w);
  c.flat = std::move(w.buf);
  c.body.literal = R"({"text":"","after":1})";
  c.body.splices.push_back({9, platform::SharedText(text), json::json_lossy_escaped_size(text)});
  return c;
}

std::vector<Message> sample_conversation(std::string_view own) {
  std::string by(own);
  std::vector<Message> m;
  m.push_back(
      {Role::User,
       {ContentItem::make_text("Look at these \"files\".\n"), image(MediaKind::Png, true, "a.png"),
        image(MediaKind::Gif, true, "b.gif"), image(MediaKind::Heic, true, "c.heic"),
        image(MediaKind::Jpeg, false, "d.jpg"), pdf(true)}});
  m.push_back(
      {Role::Assistant,
       {ContentItem::make_thinking("I should read both.",
                                   "sig\x1f"
                                   "EqQB",
                                   by),
        ContentItem::make_text("Reading them."),
        ContentItem::make_tool_use("toolu_01:ab/\xC3\xA9", "read", R"({"path":"a.txt"})", "tsig1"),
        ContentItem::make_tool_use("call_2", "list", "   "),
        // A reply cut inside its arguments.
        ContentItem::make_tool_use("call_3", "read", R"({"path": "b.)")}});
  m.push_back(
      {Role::User,
       {ContentItem::make_tool_result("toolu_01:ab/\xC3\xA9", "no such file", true),
        ContentItem::make_tool_result("call_2", "a.txt\nb.txt", false),
        ContentItem::make_tool_result("call_3", "", false), ContentItem::make_text("Go on.")}});
  m.push_back({Role::Assistant, {ContentItem::make_thinking("Foreign.", "xsig", "elsewhere")}});
  m.push_back(
      {Role::Assistant,
       {ContentItem::make_server(
            by, R"({"type":"web_search_tool_result","tool_use_id":"srv_1","content":[]})",
            "Result"),
        ContentItem::make_server(
            by, R"({"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"enc"})",
            "Reasoned"),
        ContentItem::make_server(by, R"({"text":"signed","thoughtSignature":"gsig"})", "signed"),
        ContentItem::make_server("elsewhere", R"({"type":"redacted_thinking","data":"x"})",
                                 "Foreign server text"),
        ContentItem::make_text("Found it.")}});
  m.push_back({Role::User, {}});
  m.push_back({Role::User, {ContentItem::make_text("Thanks")}});
  return m;
}

std::vector<ToolSpec> sample_tools() {
  return {{"read", "Reads a file.",
           R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})"},
          {"list", "Lists files.", R"({"type":"object","properties":{}})"}};
}

std::string check_golden(std::string_view name, std::string_view body) {
  std::filesystem::path path =
      std::filesystem::path(VX_SOURCE_DIR) / "tests/fixtures/ai/golden" / std::string(name);
  if (std::getenv("VX_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << body;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  if (ss.str() != body)
    return "body differs from " + std::string(name) + ":\n" + std::string(body) + "\n";
  return {};
}

}  // namespace vx::ai::fixture

namespace vx::ai::fixture {

std::string python_reads_golden_bodies() {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) return {};
  std::string dir = (std::filesystem::path(VX_SOURCE_DIR) / "tests/fixtures/ai/golden").string();
  // One interpreter for every body: starting python is slow on some machines.
  std::string cmd =
      "python3 -c 'import json,sys,glob; [json.load(open(f, encoding=\"utf-8\")) for f in "
      "sorted(glob.glob(sys.argv[1] + \"/*.json\"))]' '" +
      dir + "'";
  if (std::system(cmd.c_str()) != 0) return "python3 json cannot read every body in " + dir;
  return {};
}

}  // namespace vx::ai::fixture
