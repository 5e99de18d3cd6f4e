// read, write and edit end to end through the dispatcher, on real files in a
// temporary git repository.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/session/snapshots.h"
#include "support/temp_home.h"
#include "tools/dispatch.h"
#include "tools/fs.h"
#include "tools/near.h"

namespace vx::tools {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

class FileToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.root = dir.path().string();
    ASSERT_EQ(test::run_command("git init -q " + ctx.root).status, 0);
  }
  std::string p(const std::string& rel) const { return (dir.path() / rel).string(); }
  core::ToolOutput call(std::string_view name, const std::string& json) {
    return dispatch_tool_call(ctx, name, json);
  }
  static std::string q(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        out += c;
      }
    }
    return out + "\"";
  }
  core::ToolOutput edit(const std::string& path, std::string_view old_text,
                        std::string_view new_text, bool all = false) {
    return call("edit", "{\"path\":" + q(path) + ",\"old\":" + q(old_text) +
                            ",\"new\":" + q(new_text) + (all ? ",\"replace_all\":true}" : "}"));
  }
  test::TempDir dir;
  ToolContext ctx;
};

TEST_F(FileToolsTest, ReadWindowsAndErrors) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line" + std::to_string(i) + "\n";
  test::write_file(p("ten.txt"), ten);
  auto r = call("read", R"({"path":"ten.txt","offset":2,"limit":3})");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, "line3\nline4\nline5\n");
  EXPECT_EQ(r.path, p("ten.txt"));
  EXPECT_EQ(call("read", R"({"path":"ten.txt","offset":20})").text,
            "… offset 20 is past the end: the file has 10 lines (offset counts from 0)");

  test::write_file(p("nofinal.txt"), "a\nb");
  auto res = read_file_checked(p("nofinal.txt"), 0, 0, 100);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->text, "a\nb");
  EXPECT_EQ(res->total_lines, 2u);
  res = read_file_checked(p("ten.txt"), 0, 0, 20);
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->clipped);
  EXPECT_EQ(res->text, "line1\nline2\nline3\n");
  ctx.tool_output_bytes = 20;
  EXPECT_EQ(call("read", R"({"path":"ten.txt"})").text,
            "line1\nline2\nline3\n… the file is clipped, lines in all: 10");
  ctx.tool_output_bytes = 32768;

  test::write_file(p("empty"), "");
  res = read_file_checked(p("empty"), 0, 0, 100);
  EXPECT_EQ(res->total_lines, 0u);
  EXPECT_FALSE(res->clipped);

  std::string bin(9000, 'a');
  bin[8191] = '\0';
  test::write_file(p("bin1"), bin);
  EXPECT_EQ(call("read", R"({"path":"bin1"})").text,
            "bin1: a binary file, there is no sense in reading it");
  bin[8191] = 'a';
  bin[8192] = '\0';
  test::write_file(p("bin2"), bin);
  EXPECT_FALSE(call("read", R"({"path":"bin2"})").is_error);

  fs::create_directories(p("sub"));
  EXPECT_EQ(call("read", R"({"path":"./sub"})").text, "./sub: this is a directory");
  EXPECT_EQ(call("read", R"({"path":"missing"})").text, "missing: there is no such file");
  ::mkfifo(p("fifo").c_str(), 0600);
  EXPECT_NE(call("read", R"({"path":"fifo"})").text.find("not a regular file"), std::string::npos);
}

TEST_F(FileToolsTest, ReadAttachesImages) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x08", 24);
  png += std::string(40, '\0');
  test::write_file(p("logo.PNG"), png);
  auto r = call("read", R"({"path":"logo.PNG"})");
  EXPECT_FALSE(r.is_error) << r.text;
  ASSERT_TRUE(r.attachment);
  EXPECT_EQ(r.attachment->width, 16u);
  EXPECT_EQ(r.attachment->height, 8u);
  test::write_file(p("data.bin"), png);
  r = call("read", R"({"path":"data.bin"})");
  EXPECT_TRUE(r.attachment);
}

TEST_F(FileToolsTest, WriteCreatesOverwritesAndRefusesStaleFiles) {
  auto w = call("write", R"({"path":"a/b/new.txt","content":"hello\n"})");
  EXPECT_EQ(w.text, "created a/b/new.txt (6 bytes)");
  EXPECT_EQ(test::read_file(p("a/b/new.txt")), "hello\n");
  EXPECT_EQ(call("write", R"({"path":"a/b/new.txt","content":""})").text,
            "overwritten a/b/new.txt (0 bytes)");

  test::write_file(p("doc.txt"), "one\n");
  call("read", R"({"path":"doc.txt"})");
  test::write_file(p("doc.txt"), "someone else\n");
  auto stale = call("write", R"({"path":"doc.txt","content":"mine\n"})");
  EXPECT_TRUE(stale.is_error);
  EXPECT_NE(stale.text.find("doc.txt: the file has changed since your last read"),
            std::string::npos);
  EXPECT_EQ(test::read_file(p("doc.txt")), "someone else\n");
  // A failed read drops the record, so the write goes through.
  call("read", R"({"path":"doc.txt","offset":0})");
  fs::remove(p("doc.txt"));
  EXPECT_FALSE(call("write", R"({"path":"doc.txt","content":"back\n"})").is_error);

  EXPECT_EQ(call("write", R"({"path":"sub","content":"x"})").is_error, false);
  fs::create_directories(p("dir"));
  EXPECT_EQ(call("write", R"({"path":"dir","content":"x"})").text, "dir: this is a directory");
  test::write_file(p("plainfile"), "x");
  EXPECT_TRUE(call("write", R"({"path":"plainfile/child","content":"x"})").is_error);
  EXPECT_EQ(call("write", R"({"path":"plainfile/deeper/child","content":"x"})").text,
            "plainfile/deeper/child: there is no such file");
  EXPECT_EQ(call("write", R"({"content":"x"})").text, "a required argument is missing: path");
}

TEST_F(FileToolsTest, WriteKeepsLinksOwnerModeAndAttributes) {
  // Through a symbolic link: the target is rewritten and the link stays.
  test::write_file(p("target.txt"), "old\n");
  fs::create_symlink("target.txt", p("link.txt"));
  EXPECT_FALSE(call("write", R"({"path":"link.txt","content":"via link\n"})").is_error);
  EXPECT_TRUE(fs::is_symlink(p("link.txt")));
  EXPECT_EQ(test::read_file(p("target.txt")), "via link\n");
  fs::create_symlink("made-by-link.txt", p("dangling"));
  EXPECT_FALSE(call("write", R"({"path":"dangling","content":"x"})").is_error);
  EXPECT_TRUE(fs::is_regular_file(p("made-by-link.txt")));

  // A hard-linked file is rewritten in place: both names see it, same inode.
  test::write_file(p("h1"), "one\n");
  fs::create_hard_link(p("h1"), p("h2"));
  struct stat before, after;
  ::stat(p("h1").c_str(), &before);
  EXPECT_FALSE(call("write", R"({"path":"h1","content":"two\n"})").is_error);
  ::stat(p("h1").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(test::read_file(p("h2")), "two\n");

  // Owner, group and mode survive a rename; the set-user-id bit does not.
  test::write_file(p("owned"), "x\n");
  ::chmod(p("owned").c_str(), 04751);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(p("owned").c_str(), 4242, 4343), 0);
  }
  ::stat(p("owned").c_str(), &before);
  EXPECT_FALSE(call("write", R"({"path":"owned","content":"y\n"})").is_error);
  ::stat(p("owned").c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  if (root) {
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_gid, 4343u);
  }

  // A user attribute keeps the inode and the attribute.
  test::write_file(p("tagged"), "x\n");
  if (::setxattr(p("tagged").c_str(), "user.origin", "web", 3, 0) == 0) {
    ::stat(p("tagged").c_str(), &before);
    EXPECT_FALSE(call("write", R"({"path":"tagged","content":"z\n"})").is_error);
    ::stat(p("tagged").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    char v[8] = {};
    EXPECT_EQ(::getxattr(p("tagged").c_str(), "user.origin", v, sizeof v), 3);
    EXPECT_EQ(test::read_file(p("tagged")), "z\n");
  }

  // A loop of links is refused; no temporary files are left behind.
  fs::create_symlink("loop2", p("loop1"));
  fs::create_symlink("loop1", p("loop2"));
  EXPECT_EQ(call("write", R"({"path":"loop1","content":"x"})").text,
            "loop1: the chain of symbolic links is a loop or longer than 40");
  for (auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".vexmoor-"), std::string::npos) << e.path();
}

TEST_F(FileToolsTest, LongFileNamesCanBeWritten) {
  std::string name(240, 'n');
  auto w = call("write", "{\"path\":\"" + name + "\",\"content\":\"x\"}");
  EXPECT_FALSE(w.is_error) << w.text;
  EXPECT_FALSE(call("write", "{\"path\":\"" + name + "\",\"content\":\"y\"}").is_error);
  EXPECT_LE(temp_file_name(std::string(255, 'n'), 4121, 7).size(), 255u);
  EXPECT_EQ(temp_file_name("main.rs", 4121, 0), ".main.rs.vexmoor-4121-0.tmp");
}

TEST_F(FileToolsTest, EditExactAndAmbiguous) {
  test::write_file(p("f.txt"), "a x\nb x\n");
  EXPECT_EQ(edit("f.txt", "x", "y").text,
            "f.txt: the fragment `old` occurs 2 times; make it more precise or pass replace_all");
  EXPECT_EQ(edit("f.txt", "x", "y", true).text, "f.txt: replacements: 2, from line 1");
  EXPECT_EQ(test::read_file(p("f.txt")), "a y\nb y\n");
  EXPECT_EQ(edit("f.txt", "", "").text, "f.txt: `old` and `new` are the same");
  EXPECT_EQ(edit("f.txt", "", "z").text, "f.txt: the fragment `old` was not found");
  EXPECT_EQ(call("edit", R"({"path":"f.txt","old":"a"})").text,
            "a required argument is missing: path, old and new");
  EXPECT_EQ(edit("nofile", "a", "b").text, "nofile: there is no such file");

  // A file edited behind the model's back is refused.
  call("read", R"({"path":"f.txt"})");
  test::write_file(p("f.txt"), "a y\nb y\nc\n");
  EXPECT_NE(edit("f.txt", "c", "d").text.find("has changed since your last read"),
            std::string::npos);
}

TEST_F(FileToolsTest, EditNearMatchesKeepCrlfAndIndentation) {
  // LF fragment in a CRLF file: matched ignoring line ends; CRLF kept.
  test::write_file(p("crlf.txt"), "first\r\nsecond  \r\nthird\r\n");
  auto e = edit("crlf.txt", "second\nthird\n", "2nd\n3rd\n");
  EXPECT_EQ(e.text,
            "crlf.txt: replacements: 1, from line 2 — `old` was not in the file as it is and was "
            "matched ignoring "
            "trailing spaces and line ends; `new` took the file's indentation and line ends: read "
            "the lines back if "
            "it matters");
  EXPECT_EQ(test::read_file(p("crlf.txt")), "first\r\n2nd\r\n3rd\r\n");

  test::write_file(p("tab.c"), "int f() {\n\tif (x) {\n\t\treturn 1;\n\t}\n}\n");
  e = edit("tab.c", "    if (x) {\n        return 1;", "    if (y) {\n        return 2;");
  EXPECT_NE(e.text.find("ignoring indentation"), std::string::npos) << e.text;
  EXPECT_EQ(test::read_file(p("tab.c")), "int f() {\n\tif (y) {\n\t    return 2;\n\t}\n}\n");

  test::write_file(p("q.txt"), "say \"hi\" - now\n");
  e = edit("q.txt", "say \xE2\x80\x9Chi\xE2\x80\x9D \xE2\x80\x93 now", "say hello");
  EXPECT_NE(e.text.find("quotes and dashes"), std::string::npos) << e.text;
  EXPECT_EQ(test::read_file(p("q.txt")), "say hello\n");

  test::write_file(p("n.txt"), "alpha\nbeta\ngamma\n");
  e = edit("n.txt", "2: beta\n3 | gamma", "2: BETA\n3 | GAMMA");
  EXPECT_NE(e.text.find("after taking the line numbers off"), std::string::npos) << e.text;
  EXPECT_EQ(test::read_file(p("n.txt")), "alpha\nBETA\nGAMMA\n");

  // Two near matches: replace_all, which takes exact text only, is not offered again.
  test::write_file(p("two.txt"), "  x = 1\n\tx = 1\n");
  for (bool all : {true, false})
    EXPECT_EQ(edit("two.txt", "x = 1 ", "x = 2", all).text,
              "two.txt: the fragment `old` is not in the file as it is, and ignoring indentation "
              "it matches 2 places; replace_all replaces exact text only: send `old` as the file "
              "has it, with enough lines around it to pick one place")
        << all;
}

TEST_F(FileToolsTest, EditShowsTheNearestLines) {
  test::write_file(p("code.py"), "def main():\n    value = compute(1)\n    print(value)\n");
  auto e = edit("code.py", "value = compte(2)\nprint(valeu)", "x");
  EXPECT_EQ(e.text,
            "code.py: the fragment `old` was not found, not even ignoring indentation, quotes and "
            "line ends; the "
            "nearest is at line 2:\n2 |     value = compute(1)\n3 |     print(value)\nCompare it "
            "with `old` "
            "character by character and send `old` as the file has it");
  EXPECT_EQ(edit("code.py", "zzzz qqqq", "x").text, "code.py: the fragment `old` was not found");
}

TEST_F(FileToolsTest, EditRefusesAFileOverTheLimitBeforeReadingIt) {
  // A sparse file far larger than memory: read whole it would take the session down.
  const uint64_t huge = uint64_t{20} << 30;
  test::write_file(p("big.dat"), "");
  ASSERT_EQ(::truncate(p("big.dat").c_str(), static_cast<off_t>(huge)), 0);
  auto e = edit("big.dat", "a", "b");
  EXPECT_TRUE(e.is_error);
  EXPECT_EQ(e.text,
            "big.dat: the file is 20 GB, over the 16 MB that an edit reads whole; it is "
            "untouched: change it through bash (sed, a script) instead");
  EXPECT_EQ(fs::file_size(p("big.dat")), huge);

  // Exactly the limit is edited; a byte more is refused, the sizes told apart in bytes.
  test::write_file(p("limit.txt"), std::string(kEditFileLimit - 2, 'a') + "x\n");
  EXPECT_EQ(edit("limit.txt", "x", "y").text, "limit.txt: replacements: 1, from line 1");
  test::write_file(p("over.txt"), std::string(kEditFileLimit, 'a') + "x");
  EXPECT_EQ(edit("over.txt", "x", "y").text,
            "over.txt: the file is 16777217 bytes, over the 16777216 bytes that an edit reads "
            "whole; it is untouched: change it through bash (sed, a script) instead");
}

TEST_F(FileToolsTest, WriteAndEditOfANamedPipeAnswerWithoutWaitingForAWriter) {
  // The rewind journal looks at the path before either tool; a blocking open of the pipe
  // there would never return.
  auto journal = std::make_shared<core::SnapshotJournal>();
  ctx.rewind = journal;
  ASSERT_EQ(::mkfifo(p("pipe").c_str(), 0600), 0);
  const std::string refusal =
      "pipe: not a regular file (a device, a pipe or a socket); read, write and edit work only "
      "with regular files";
  EXPECT_EQ(call("write", R"({"path":"pipe","content":"x"})").text, refusal);
  EXPECT_EQ(edit("pipe", "a", "b").text, refusal);
  ASSERT_EQ(journal->entries().size(), 1u);
  EXPECT_EQ(journal->entries()[0].before, core::SnapshotBefore::NotKept);
  EXPECT_FALSE(journal->entries()[0].written);
}

TEST_F(FileToolsTest, DispatcherAnswers) {
  EXPECT_EQ(call("read", "{}").text, "a required argument is missing: path");
  EXPECT_EQ(call("read", "{").text,
            "the JSON of the arguments is not valid: UnexpectedEnd at position 1");
  EXPECT_EQ(call("Read", "{}").text,
            "there is no tool `Read`; available: read, write, edit, grep, find, bash, todo");
  EXPECT_EQ(call("job_output", R"({"id":1})").text,
            "there is no tool `job_output`; available: read, write, edit, grep, find, bash, todo");
  EXPECT_TRUE(call("Read", "{}").is_error);
}

TEST(StripLineNumbers, Forms) {
  auto s = strip_line_numbers({"12:a", "  7 | b", "3\tc",
                               "4\xE2\x86\x92"
                               "d",
                               "", "5|e"});
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
  EXPECT_FALSE(strip_line_numbers({"12:a", "plain"}));
  EXPECT_DOUBLE_EQ(bigram_similarity("abc", "abc"), 1.0);
  EXPECT_DOUBLE_EQ(bigram_similarity("a", "abc"), 0.0);
}

// One line far longer than the cap: the answer says where it was cut and how to read on,
// and the window after it says the file ends there; never an empty text without a word.
TEST_F(FileToolsTest, ReadOfALongLineSaysItWasCutAndHowToReadOn) {
  std::string line;
  for (int i = 0; line.size() < 300000; ++i) line += std::to_string(i) + ",";
  test::write_file(p("min.js"), "head\n" + line + "\ntail\n");
  ctx.tool_output_bytes = 32768;
  EXPECT_EQ(call("read", R"({"path":"min.js"})").text,
            "head\n… the file is clipped, lines in all: 3");
  auto r = call("read", R"({"path":"min.js","offset":1,"limit":1})");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, line.substr(0, 32768) +
                        "… the file is clipped, lines in all: 3; line 2 is longer than 32768 "
                        "bytes and was cut after byte 32768: read on with bash, e.g. sed -n "
                        "'2p' min.js | cut -b 32769-65536");
  // The command it names gives the next part of the line.
  auto next = test::run_command("cd " + ctx.root + " && sed -n '2p' min.js | cut -b 32769-65536");
  EXPECT_EQ(next.out, line.substr(32768, 32768) + "\n");
  // Past the last line of a file that holds more than an answer shows, the way into a long
  // line is named again: an offset counts lines and cannot reach it.
  EXPECT_EQ(call("read", R"({"path":"min.js","offset":3})").text,
            "… offset 3 is past the end: the file has 3 lines (offset counts from 0); offset "
            "counts lines, so the rest of a line longer than 32768 bytes is read with bash, e.g. "
            "sed -n '3p' min.js | cut -b 32769-65536");
}

// A result of an earlier session names a spill file or job log removed when it ended: the
// read says the file is gone and why, not only that there is none.
TEST_F(FileToolsTest, ReadOfAnOutputFileOfAnEndedSessionSaysItIsGone) {
  for (const char* path :
       {"run/vexmoor/output/4242-0/0-out.txt", "tmp/vexmoor-output-17-3/12-err.txt",
        "run/vexmoor/jobs/4242-1/3.log", "tmp/vexmoor-jobs-9-0/1.log"}) {
    auto r = call("read", "{\"path\":" + q(p(path)) + "}");
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, p(path) +
                          ": this file is gone: it kept a command's output, and such files "
                          "are removed when the session that made them ends (or, for a "
                          "job's log, when the job is removed); run the command again to "
                          "see its output");
  }
  for (const char* path : {"run/output/4242-0/0-out.txt", "tmp/vexmoor-output-17-3/notes.txt"})
    EXPECT_EQ(call("read", "{\"path\":" + q(p(path)) + "}").text,
              p(path) + ": there is no such file");
}

// A file of one line repeated and an `old` of thousands of those lines with a last line the
// file lacks: every place matches all but that line, which made the near matching compare
// lines in proportion to the file times `old` (minutes). It answers at once, the near matches
// of a normal file are still found, and a cancelled turn stops it with the file untouched.
TEST_F(FileToolsTest, EditOfAnAbsentLongFragmentAnswersAtOnceAndStopsOnCancel) {
  std::string rows, old;
  for (int i = 0; i < 60000; ++i) rows += "0,0,0,0\n";
  for (int i = 0; i < 3000; ++i) old += "0,0,0,0\n";
  old += "1,2,3,4\n";
  test::write_file(p("rep.csv"), rows);
  auto r = edit(p("rep.csv"), old, "x\n");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(
      r.text, p("rep.csv") +
                  ": the fragment `old` was not found, not even ignoring "
                  "indentation, quotes and line ends; the nearest is at line 1:\n" +
                  [] {
                    std::string block;
                    for (int i = 1; i <= 12; ++i)
                      block += (i < 10 ? " " : "") + std::to_string(i) + " | 0,0,0,0\n";
                    return block;
                  }() +
                  "Compare it with `old` character by character and send `old` as the "
                  "file has it");

  // Trailing spaces on a run of repeated lines, one place only: found as before.
  std::string near = rows + "a\n0,0,0,0\nb\n";
  test::write_file(p("near.csv"), near);
  r = edit(p("near.csv"), "a  \n0,0,0,0\nb\n", "c\n");
  EXPECT_FALSE(r.is_error) << r.text;
  EXPECT_NE(r.text.find("ignoring trailing spaces"), std::string::npos) << r.text;

  platform::CancelFlag cancel;
  cancel.set();
  ctx.cancel = cancel;
  r = edit(p("rep.csv"), old, "x\n");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text,
            p("rep.csv") + ": the edit was stopped: the turn was cancelled; the file is untouched");
  EXPECT_EQ(test::read_file(p("rep.csv")), rows);
}
}  // namespace VX_UNITY_ID
}  // namespace vx::tools
