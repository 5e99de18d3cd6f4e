// What the client makes of what servers send: messages routed by id (the
// awaited answer, late ones, refusals, the server's own requests), tool
// lists and call results, and the stdio threads fed bytes by a real child.
#include "mcp/client.h"

#include <gtest/gtest.h>

#include "mcp/start.h"
#include "mcp/tools.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vx::mcp {
namespace VX_UNITY_ID {

// A client whose server is only its channels: what it writes can be read back.
std::unique_ptr<McpClient> channel_client() {
  StdioLink link;
  link.incoming = std::make_shared<TextChannel>();
  link.writer = std::make_shared<TextChannel>();
  link.stderr_end = std::make_shared<EndChannel>();
  link.child = std::make_shared<ChildRecord>();
  link.link = std::make_shared<LinkState>();
  link.tail = std::make_shared<StderrTail>();
  return std::make_unique<McpClient>(std::move(link));
}

// A tools/call result that is the whole of its message.
McpResult result_of(std::string text) {
  const size_t size = text.size();
  return {std::move(text), 0, size};
}

std::string written(McpClient& c) {
  auto line = std::get<StdioLink>(c.transport).writer->try_recv();
  return line ? *line : "";
}

TEST(McpMessages, EachMessageIsRoutedByItsId) {
  struct Case {
    std::string text;
    std::string outcome;  // "wait", "answer:RAW", "refused:TEXT", "unintelligible:TEXT"
    std::string reply;    // what the client wrote back
  };
  const Case cases[] = {
      {"starting up", "wait", ""},
      {R"([{"jsonrpc":"2.0","id":1,"result":{}}])", "wait", ""},
      {"", "wait", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"a\":1}}\r", R"(answer:{"a":1})", ""},
      {R"({"id":"1","result":{}})", "wait", ""},
      {R"({"id":1.0,"result":{}})", "wait", ""},
      {R"({"id":2,"result":{"late":true}})", "wait", ""},
      {R"({"id":1})", "answer:{}", ""},
      {R"({"id":1,"result":{},"error":{"code":1,"message":"boom"}})", "refused:boom", ""},
      {R"({"id":1,"error":{"code":1,"message":""}})", R"(refused:{"code":1,"message":""})", ""},
      {R"({"id":1,"error":"oops"})", R"(refused:"oops")", ""},
      {R"({"id":1,"result":{)", R"(unintelligible:{"id":1,"result":{)", ""},
      {R"({"result":{)", "wait", ""},
      {R"({"jsonrpc":"2.0","id":"p-1","method":"ping"})", "wait",
       R"({"jsonrpc":"2.0","id":"p-1","result":{}})"
       "\n"},
      {R"({"jsonrpc":"2.0","id":1,"method":"sampling/createMessage","params":{}})", "wait",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"not supported by this client"}})"
       "\n"},
  };
  for (const Case& c : cases) {
    auto client = channel_client();
    auto r = handle_mcp_message(*client, c.text, 1);
    std::string got = "wait";
    if (!r)
      got = (r.error().kind == McpErrorKind::Refused ? "refused:" : "unintelligible:") +
            r.error().text;
    else if (*r)
      got = "answer:" + std::string((*r)->raw());
    EXPECT_EQ(got, c.outcome) << c.text;
    EXPECT_EQ(written(*client), c.reply) << c.text;
  }
}

TEST(McpMessages, AChangedToolListIsDroppedAndNoted) {
  auto client = channel_client();
  client->tools = std::vector<core::ToolSpec>{};
  auto r = handle_mcp_message(
      *client, R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", 0);
  ASSERT_TRUE(r && !*r);
  EXPECT_FALSE(client->tools);
  EXPECT_TRUE(client->tools_changed);
}

TEST(McpMessages, ToolListsAndCallResults) {
  auto list =
      parse_tools_list(R"({"tools":[{"name":"a"},{"description":"no name"},7,)"
                       R"({"name":"b","inputSchema":{"type":"object"}}],"nextCursor":"x"})");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->tools.size(), 2u);
  EXPECT_EQ(list->tools[0].input_schema, "{}");
  EXPECT_EQ(list->tools[1].input_schema, R"({"type":"object"})");
  EXPECT_EQ(list->skipped, 2u);
  EXPECT_EQ(parse_tools_list(R"({"tools":{}})").error().text, R"({"tools":{}})");
  const std::string long_answer = "é" + std::string(998, 'x');
  EXPECT_EQ(unintelligible_answer(long_answer).text,
            "é" + std::string(198, 'x') + "… (1000 bytes)");

  const std::string big(40000, 'y');
  auto cut = read_call_result(result_of(R"({"content":[{"type":"text","text":")" + big + R"("}]})"),
                              32768);
  EXPECT_EQ(*cut, std::string(32768, 'y') +
                      "\n[… 7232 more bytes of the server's answer were cut: ask it for less]");
  auto mixed = read_call_result(
      result_of(
          R"({"content":[{"type":"text","text":"one"},{"type":"image","data":"AA=="}],"isError":true})"),
      100);
  EXPECT_EQ(mixed.error().kind, McpErrorKind::Refused);
  EXPECT_EQ(mixed.error().text, "one\n[image]");
  EXPECT_EQ(read_call_result(result_of(R"({"content":"x"})"), 100).error().kind,
            McpErrorKind::Unintelligible);
  EXPECT_EQ(*read_call_result(result_of("{}"), 100), "");
}

// A result read where it lies, inside the message it came in, gives the same text
// as one read on its own: escapes, several items, our own words, repaired bytes,
// a bad escape (whose error quotes the result as it came), the cap.
TEST(McpMessages, CallResultsAreReadInsideTheirMessage) {
  struct Case {
    std::string result;
    std::string text;  // "=bad": unintelligible, quoting the result
    uint64_t cap = 1000;
  };
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"a\"b\\c\n\u00e9\ud83d\ude00"}]})",
       "a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({"content":[{"text":"one"},{"type":"image"},{"type":"text"},{"type":"res","text":"t"}]})",
       "one\n[image]\n\nt"},
      {R"({"content":[{"type":"te\u0078t","text":"\t"},{"type":"\u00e9"}],"x":[1,"\""]})",
       "\t\n[\xC3\xA9]"},
      {"{\"content\":[{\"text\":\"bad \xff byte\"},{\"text\":\"\\u0041\"}]}",
       "bad \xEF\xBF\xBD byte\nA"},
      {R"({"content":[{"text":")" + std::string(300, 'y') + R"(\q"}]})", "=bad"},
      {R"({"content":[{"text":"\u00e9\u00e9"}]})",
       "\xC3\xA9\n[… 2 more bytes of the server's answer were cut: ask it for less]", 3},
  };
  for (const Case& c : cases) {
    const std::string want =
        c.text == "=bad" ? "unintelligible:" + unintelligible_answer(c.result).text : c.text;
    auto text_of = [](const std::expected<std::string, McpError>& r) {
      return r ? *r : "unintelligible:" + r.error().text;
    };
    auto client = channel_client();
    auto routed =
        handle_mcp_message(*client, R"({"jsonrpc":"2.0","id":1,"result":)" + c.result + "}", 1);
    ASSERT_TRUE(routed && *routed) << c.result;
    EXPECT_EQ(text_of(read_call_result(std::move(**routed), c.cap)), want) << c.result;
    EXPECT_EQ(text_of(read_call_result(result_of(c.result), c.cap)), want) << c.result;
  }
}

// A server that stops reading: once anything waits to be written, no more than
// 16 MiB may wait; a single bigger message is taken when nothing waits.
TEST(McpMessages, UnwrittenBytesAreBoundedAt16MiB) {
  auto client = channel_client();
  auto& link = std::get<StdioLink>(client->transport);
  // Each line goes with its line feed: these two make exactly 16 MiB.
  const std::string ten((10u << 20) - 1, 'a'), six((6u << 20) - 1, 'b');
  ASSERT_TRUE(mcp_send(*client, ten));
  ASSERT_TRUE(mcp_send(*client, six));
  const uint64_t waiting = link.link->pending.load();
  EXPECT_EQ(waiting, 16u << 20);
  auto refused = mcp_send(*client, "c");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, McpErrorKind::LinkBroken);
  EXPECT_EQ(refused.error().text, "the server does not read its input: " + std::to_string(waiting) +
                                      " bytes are waiting");
  EXPECT_EQ(link.link->pending.load(), waiting) << "a refused line is taken back at once";

  auto fresh = channel_client();
  EXPECT_TRUE(mcp_send(*fresh, std::string(20u << 20, 'd')));
}

// Every way a token file fails has its sentence, and none shows the token.
TEST(McpStart, TokenFilesAndTheirFailures) {
  test::TempDir dir;
  struct Case {
    std::string name, bytes, outcome;  // "token:T" or the NotStarted text
  };
  const Case cases[] = {
      {"plain", "  tok-plain \n", "token:tok-plain"},
      {"json", " \n{\"other\":1,\"token\":\"tok\\u002djson\"}", "token:tok-json"},
      {"number", R"({"token":12345})", "`token_file` is JSON with no string field `token`"},
      {"no-member", R"({"tok":"tok-x"})", "`token_file` is JSON with no string field `token`"},
      {"broken", R"({"token":)", "`token_file` is JSON with no string field `token`"},
      {"empty", " \n\t", "`token_file` holds no token"},
      {"empty-json", R"({"token":"  "})", "`token_file`'s `token` holds no token"},
      {"two-lines", "tok-a\ntok-b\n", "`token_file` holds a line break, not a token"},
      {"latin1", "tok-\xE9", "`token_file` is not text"},
  };
  for (const Case& c : cases) {
    const auto path = dir.path() / c.name;
    test::write_file(path, c.bytes);
    auto r = read_token_file(path.string(), std::nullopt);
    const std::string got = r ? "token:" + *r : r.error().text;
    EXPECT_EQ(got, c.outcome) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().kind, McpErrorKind::NotStarted);
      EXPECT_EQ(got.find("tok-"), std::string::npos) << c.name;
    }
  }
  // A file past 64 KiB is no token file: none of it is sent, its head neither.
  const auto long_path = dir.path() / "long";
  test::write_file(long_path, "tok-first" + std::string(100 * 1024, '\n'));
  auto too_long = read_token_file(long_path.string(), std::nullopt);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text, "`token_file` `" + long_path.string() +
                                       "` did not read: it is larger than 64 KiB, the most this "
                                       "file may hold");
  auto missing = read_token_file("~/no-such-token", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "`token_file` `~/no-such-token` did not read: No such file or directory");
}

// A real child writes the bytes; the threads carry them.
struct ChildStreams {
  std::shared_ptr<TextChannel> incoming = std::make_shared<TextChannel>();
  std::shared_ptr<EndChannel> end = std::make_shared<EndChannel>();
  std::shared_ptr<StderrTail> tail = std::make_shared<StderrTail>();
  std::vector<std::string> lines;

  explicit ChildStreams(const std::string& script) {
    platform::SpawnSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", script};
    spec.env = platform::Environment::of_process();
    auto child = platform::spawn(spec);
    EXPECT_TRUE(child);
    std::thread out(mcp_stdout_reader, std::move(child->stdout_pipe()), incoming, tail);
    std::thread err(mcp_stderr_reader, std::move(child->stderr_pipe()), end, tail);
    while (auto l = incoming->recv()) lines.push_back(*l);
    out.join();
    err.join();
    (void)child->wait();
  }
};

TEST(McpStdio, LinesAreCutWhateverTheBytes) {
  ChildStreams s(R"(printf 'a\r\nb\n\n\377x\nlast')");
  EXPECT_EQ(s.lines, (std::vector<std::string>{"a\r", "b", "", "\xEF\xBF\xBDx", "last"}));
  // Exactly 8 MiB passes; one byte more ends the reader with a note.
  ChildStreams ok("head -c 8388608 /dev/zero | tr '\\0' a; echo; echo after");
  ASSERT_EQ(ok.lines.size(), 2u);
  EXPECT_EQ(ok.lines[0].size(), 8388608u);
  ChildStreams over("head -c 8388609 /dev/zero | tr '\\0' a; echo; echo after");
  EXPECT_TRUE(over.lines.empty());
  EXPECT_TRUE(over.tail->bytes.ends_with("\na line of stdout past 8 MiB\n"));
}

TEST(McpStdio, TheStderrTailKeepsTheEnd) {
  ChildStreams flat("head -c 10000 /dev/zero | tr '\\0' e >&2");
  // Cut back to its last 2 KiB whenever it passes 4 KiB.
  EXPECT_GE(flat.tail->bytes.size(), 2048u);
  EXPECT_LE(flat.tail->bytes.size(), 4096u);
  EXPECT_EQ(flat.tail->bytes.find_first_not_of('e'), std::string::npos);
  ChildStreams lined(
      "i=0; while [ $i -lt 400 ]; do echo \"line $i of the error output\" >&2; i=$((i+1)); done");
  EXPECT_LE(lined.tail->bytes.size(), 4096u);
  EXPECT_TRUE(lined.tail->bytes.starts_with("line ")) << lined.tail->bytes.substr(0, 40);
  EXPECT_TRUE(lined.tail->bytes.ends_with("line 399 of the error output\n"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::mcp
