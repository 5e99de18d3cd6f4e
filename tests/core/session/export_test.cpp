// Export of a branch as Markdown and as one HTML page checked by tidy.
#include "core/session/export.h"

#include <gtest/gtest.h>

#include "core/session/log.h"
#include "core/session/tree.h"
#include "support/temp_home.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

using test::read_file;
using test::run_command;
using test::TempDir;
using test::write_file;

// A session with every kind of block worth showing.
SessionTree sample(const TempDir& d) {
  const std::string path = (d.path() / "20260101-000000.jsonl").string();
  auto log = create_session_log(path);
  EXPECT_TRUE(log);
  session_log_append(*log, std::nullopt, LogRecord::meta("/proj/p", "m1"));
  ai::Message user;
  for (int i = 0; i < 2; ++i) {
    ai::ContentItem img;
    img.kind = ai::ItemKind::Image;
    img.name = i == 0 ? "a.png" : "b\x1b.png";
    img.size = 2048;
    img.width = 10;
    img.height = 10;
    user.items.push_back(img);
  }
  user.items.push_back(ai::ContentItem::make_text("look at <these> & \"those\"\n\n"));
  session_log_append(*log, log->head, LogRecord::of_message(user));
  ai::Message answer;
  answer.role = ai::Role::Assistant;
  answer.items.push_back(ai::ContentItem::make_thinking("", "", ""));
  answer.items.push_back(ai::ContentItem::make_text("one"));
  answer.items.push_back(ai::ContentItem::make_text("two"));
  answer.items.push_back(ai::ContentItem::make_tool_use("c", "bash", "{\"cmd\":\"a<b\"}"));
  session_log_append(*log, log->head, LogRecord::of_message(answer));
  ai::Message result;
  result.items.push_back(ai::ContentItem::make_tool_result("c", "```\nfenced\n`````\n", true));
  session_log_append(*log, log->head, LogRecord::of_message(result));
  LogRecord commit;
  commit.kind = RecordKind::Commit;
  commit.commit = CommitRecord{"0123456789", "s", {"a", "b"}};
  session_log_append(*log, log->head, commit);
  LogRecord sig;
  sig.kind = RecordKind::Signed;
  sig.signature = new_signature("m1");
  session_log_append(*log, log->head, sig);
  EXPECT_TRUE(flush_session_log(*log));
  return *open_session_tree(path);
}

TEST(SessionExport, Markdown) {
  TempDir d;
  auto tree = sample(d);
  auto md = export_session(tree, tree.entries.back().id, false);
  ASSERT_TRUE(md) << md.error().message;
  EXPECT_EQ(*md,
            "# Session /proj/p \u2014 m1\n\n"
            "## User\n\n"
            "> attachment: a.png (image 10\u00d710, 2 KB)\n\n"
            "> attachment: b^[.png (image 10\u00d710, 2 KB)\n\n"
            "look at <these> & \"those\"\n\n"
            "## Assistant\n\none\n\n"
            "## Assistant\n\ntwo\n\n"
            "## Call `bash`\n\n```\n{\"cmd\":\"a<b\"}\n```\n\n"
            "## Result (error)\n\n``````\n```\nfenced\n`````\n``````\n\n"
            "## Commit\n\ncommitted 0123456 s (2 files)\n\n"
            "## Signed\n\nm1 \u00b7 0 tok\n\n");
}

TEST(SessionExport, HtmlIsOneWellFormedPage) {
  TempDir d;
  auto tree = sample(d);
  auto html = export_session(tree, tree.entries.back().id, true);
  ASSERT_TRUE(html) << html.error().message;
  EXPECT_TRUE(html->starts_with("<!doctype html>\n<html lang=\"en\">\n"));
  EXPECT_NE(html->find("<div class=\"tool error\"><h2>Result (error)</h2>"), std::string::npos);
  EXPECT_NE(html->find("<pre>{&quot;cmd&quot;:&quot;a&lt;b&quot;}</pre></div>"), std::string::npos);
  EXPECT_TRUE(html->ends_with("</html>\n"));
  if (run_command("command -v tidy >/dev/null").status != 0) GTEST_SKIP() << "tidy is missing";
  const auto file = d.path() / "out.html";
  write_file(file, *html);
  // The page leaves out the optional <head> and <body> tags, which tidy notes
  // as a warning; anything else it reports is a fault.
  auto checked = run_command("tidy -q -e '" + file.string() + "' 2>&1");
  EXPECT_LE(checked.status, 1) << checked.out;
  std::string rest;
  size_t pos = 0;
  while (pos < checked.out.size()) {
    size_t nl = checked.out.find('\n', pos);
    if (nl == std::string::npos) nl = checked.out.size();
    std::string line = checked.out.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.find("inserting implicit <body>") == std::string::npos)
      rest += line + "\n";
  }
  EXPECT_EQ(rest, "");
}

TEST(SessionExport, OnlyMetaGivesTheHead) {
  TempDir d;
  const std::string path = (d.path() / "x.jsonl").string();
  write_file(path, "{\"id\":1,\"time\":0,\"kind\":\"head\"}\n");
  auto tree = open_session_tree(path);
  ASSERT_TRUE(tree);
  EXPECT_EQ(*export_session(*tree, 1, false), "# Session\n\n");
  auto html = export_session(*tree, 1, true);
  EXPECT_TRUE(html->ends_with("<h1>Session</h1>\n</html>\n"));
}

}  // namespace
}  // namespace vx::core::session
