#!/usr/bin/env python3
"""The hook and flag check of scripts/check_hooks.py, run over small trees."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_hooks.py")


def check(files, open_list=None):
    """The check's exit status and lines over a tree of `files` under src/, with
    scripts/hooks_open.txt holding `open_list` when given."""
    with tempfile.TemporaryDirectory() as root:
        if open_list is not None:
            os.makedirs(os.path.join(root, "scripts"))
            with open(os.path.join(root, "scripts", "hooks_open.txt"), "w", encoding="utf-8") as f:
                f.write(open_list)
        for name, text in files.items():
            path = os.path.join(root, "src", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, check=False)
        return run.returncode, run.stdout.splitlines()


OPTIONS = """\
#include <functional>
#include <optional>
struct Options {
  bool restore_pending = false;
  int retries = 3;
  std::optional<int> limit;
  std::function<void()> on_done;
};
"""


class FlagCheck(unittest.TestCase):
    def test_a_flag_only_a_test_sets_fails(self):
        code, lines = check({
            "core/options.h": OPTIONS,
            "core/run.cpp": """\
#include "core/options.h"
void run(Options& o) {
  if (o.restore_pending) o.retries = 0;
  if (o.limit && o.retries > *o.limit) o.on_done();
}
void setup(Options& o) {
  o.retries = 5;
  o.limit = 2;
  o.on_done = [] {};
  o.restore_pending = false;  // back to its default: not a setter
}
""",
        })
        self.assertEqual(code, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("`Options::restore_pending` is read but nothing in src/ sets it", lines[0])
        self.assertTrue(lines[0].startswith("src/core/options.h:4:"), lines[0])

    def test_a_seam_named_for_tests_is_passed_over(self):
        code, lines = check({
            "core/clock.h": """\
struct Clock;
struct Worker {
  const Clock* clock_for_tests = nullptr;
  bool restore_pending = false;
};
""",
            "core/run.cpp": """\
#include "core/clock.h"
long now(Worker& w) { return w.clock_for_tests && w.restore_pending ? 1 : 0; }
""",
        })
        self.assertEqual(code, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("`Worker::restore_pending`", lines[0])

    def test_the_open_list_names_known_members_and_only_shrinks(self):
        unset = {"core/options.h": OPTIONS, "core/run.cpp": """\
#include "core/options.h"
void run(Options& o) {
  if (o.restore_pending && o.limit && o.retries) o.on_done();
}
void setup(Options& o) { o.limit = 2; o.retries = 1; o.on_done = [] {}; }
"""}
        code, lines = check(unset, "# open\nOptions::restore_pending  not yet built\n")
        self.assertEqual(code, 0, lines)
        self.assertTrue(lines[0].startswith("open: "), lines)
        code, lines = check(unset, "Options::restore_pending\nOptions::limit\n")
        self.assertEqual(code, 1, lines)
        self.assertIn("`Options::limit` is connected now", lines[-1])

    def test_every_way_of_setting_counts(self):
        cases = {
            "assignment": "void f(Options& o) { o.restore_pending = true; }",
            "toggle": "void f(Options& o) { o.restore_pending = !o.restore_pending; }",
            "designated": "Options f() { return Options{.restore_pending = true}; }",
            "positional": "Options f() { return Options{true}; }",
            "address": "void take(bool* b);\nvoid f(Options& o) { take(&o.restore_pending); }",
            "reference": "void take(bool& b);\nvoid f(Options& o) { take(o.restore_pending); }",
            "exchange": "void f(Options& o) { (void)std::exchange(o.restore_pending, true); }",
        }
        for name, setter in cases.items():
            with self.subTest(name):
                code, lines = check({
                    "core/options.h": OPTIONS.replace("int retries = 3;", "int retries = 3;\n  void go();"),
                    "core/run.cpp": '#include "core/options.h"\n' + setter + """
void run(Options& o) {
  if (o.restore_pending && o.limit && o.retries) o.on_done();
}
void setup(Options& o) { o.limit = 2; o.on_done = [] {}; o.retries = 4; }
""",
                })
                self.assertEqual((code, lines), (0, []))

    def test_a_constructor_list_and_the_records_own_methods_set_it(self):
        code, lines = check({
            "core/watch.h": """\
class Watch {
 public:
  explicit Watch(int fd);
  bool broken() const { return broken_ || fd_ < 0; }
  void fail();
 private:
  int fd_ = -1;
  bool broken_ = false;
};
""",
            "core/watch.cpp": """\
#include "core/watch.h"
Watch::Watch(int fd) : fd_(fd) {}
void Watch::fail() { broken_ = true; }
""",
        })
        self.assertEqual((code, lines), (0, []))

    def test_members_of_one_name_in_two_records_are_told_apart(self):
        code, lines = check({
            "core/run.h": """\
struct RunSettings {
  bool progress = false;
};
struct Round {
  bool progress = false;
};
""",
            "core/run.cpp": """\
#include "core/run.h"
void step(Round& round) {
  round.progress = true;
  bool progress = true;  // a local of the same name
  progress = false;
}
bool shown(const RunSettings& settings, const Round& r) { return settings.progress || r.progress; }
""",
        })
        self.assertEqual(code, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("`RunSettings::progress` is read but nothing in src/ sets it", lines[0])

    def test_a_use_whose_record_is_unknown_may_set_either(self):
        code, lines = check({
            "core/run.h": "struct A { bool on = false; };\nstruct B { bool on = false; };\n",
            "core/run.cpp": """\
#include "core/run.h"
A& pick();
void set() { auto& x = pick(); x.on = true; }
bool read(const A& a, const B& b) { return a.on && b.on; }
""",
        })
        self.assertEqual((code, lines), (0, []))

    def test_a_hook_only_a_test_sets_and_a_dead_flag_fail(self):
        code, lines = check({
            "core/hooks.h": """\
#include <functional>
struct Services {
  std::function<void()> on_fold;
  std::function<void()> on_turn = [] {};
  bool unused_flag = false;
};
""",
            "core/turn.cpp": """\
#include "core/hooks.h"
void turn(Services& s) {
  if (s.on_fold) s.on_fold();
  s.on_turn();
}
void reset(Services& s) { s.on_fold = nullptr; }
""",
        })
        self.assertEqual(code, 1)
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("the hook `Services::on_fold` is read but nothing in src/ sets it", lines[0])
        self.assertIn("the flag `Services::unused_flag` is declared and never used", lines[1])


class ValueCheck(unittest.TestCase):
    """Strings, paths, lists and numbers: read and never given a value is reported too."""

    HEADER = """\
#include <filesystem>
#include <string>
#include <vector>
struct AppOptions {
  std::string account;
  std::string provider;
  std::filesystem::path dir;
  std::vector<std::string> names;
  unsigned items_done = 0;
  int limit = 30000;
};
"""
    READS = """
void show(const AppOptions& o, std::string& out) {
  const std::string& p = o.provider;
  out = fmt::format("{} {} {} {} {}", o.account, p, o.dir.string(), o.items_done, o.limit);
  for (const auto& n : o.names) out += n;
}
"""

    def test_a_string_or_number_only_read_is_reported(self):
        code, lines = check({
            "tui/options.h": self.HEADER,
            # A function of ours named like the library's, taking an out value: calling
            # fmt's does not make it a setter.
            "tui/text.h": "void format(int& out, int* more);\n",
            "tui/run.cpp": '#include "tui/options.h"\n' + self.READS + """
AppOptions make(std::string account) {
  AppOptions o;
  o.account = std::move(account);
  o.dir = "";
  o.names.push_back("a");
  return o;
}
""",
        })
        self.assertEqual(code, 1)
        self.assertEqual([line.split(": ", 1)[1] for line in lines], [
            "the path `AppOptions::dir` is read but nothing in src/ sets it",
            "the number `AppOptions::items_done` is read but nothing in src/ sets it",
            "the string `AppOptions::provider` is read but nothing in src/ sets it",
        ])

    def test_one_name_in_many_records_is_told_apart_by_what_reaches_it(self):
        # `model` is set in a record of each kind of reach but AppOptions: the setters of
        # the others, an unknown receiver in a library that cannot see AppOptions among them,
        # leave it reported.
        cases = {
            "made": "void f() { auto s = std::make_shared<Slot>(); s->model = \"x\"; Row r; "
                    "r.model = \"y\"; }",
            "element": "struct Spend { std::vector<Row> by; };\nvoid f(Spend& d, Slot& s) { "
                       "d.by.emplace_back(); d.by.front().model = \"x\"; s.model = \"y\"; }",
            "alias list": "using Rows = std::vector<Row>;\n"
                          "void f(Slot& s) { Rows rows; rows.push_back({\"x\"}); s.model = \"y\"; }",
            "returned": "struct Maker { Row make(); };\nRow Maker::make() { return {\"x\"}; }\n"
                        "void f(Slot& s) { s.model = \"y\"; }",
            "two lists": "void f() { std::vector<Slot> out; out.push_back({\"x\"}); }\n"
                         "void g() { std::vector<Row> out; out.push_back({\"y\"}); }",
        }
        for name, setter in cases.items():
            with self.subTest(name):
                code, lines = check({
                    "core/choice.h": "#include <string>\nstruct Choice { std::string model; };\n",
                    "core/pick.cpp": '#include "core/choice.h"\nChoice& pick();\n'
                                     'void fill() { auto& x = pick(); x.model = "m"; }\n'
                                     "std::string read(const Choice& c) { return c.model; }\n",
                    "tui/options.h": "#include <string>\n#include <vector>\n"
                                     "struct AppOptions { std::string model; };\n"
                                     "struct Slot { std::string model; };\n"
                                     "struct Row { std::string model; };\n",
                    "tui/read.cpp": '#include "tui/options.h"\n'
                                    "std::string read(const AppOptions& o, const Slot& s, const Row& r) "
                                    "{ return o.model + s.model + r.model; }\n",
                    "tui/run.cpp": '#include <memory>\n#include "tui/options.h"\n' + setter + "\n",
                })
                self.assertEqual(code, 1)
                self.assertEqual([line.split(": ", 1)[1] for line in lines],
                                 ["the string `AppOptions::model` is read but nothing in src/ sets it"])

    def test_every_way_of_filling_counts(self):
        cases = {
            "assignment": 'o.provider = "x"; o.dir = "/"; ++o.items_done;',
            "append": 'o.provider += "x"; o.dir /= "d"; o.items_done += 2;',
            "call": "o.provider.append(1, 'x'); o.dir.replace_filename(\"d\"); o.items_done = 1;",
            "designated": 'o = AppOptions{.provider = "x", .dir = "/", .items_done = 1};',
            "reference": "auto& p = o.provider; p = \"x\"; std::getline(in, o.dir); o.items_done = 2;",
            "held": "Writer w{o.provider, o.dir}; w.go(); o.items_done = 3;",
        }
        for name, setter in cases.items():
            with self.subTest(name):
                code, lines = check({
                    "tui/options.h": self.HEADER.replace("std::string account;",
                                                         "std::string account = \"env\";"),
                    "tui/writer.h": "struct Writer {\n  std::string& text;\n  std::filesystem::path& path;\n};\n",
                    "tui/run.cpp": '#include "tui/options.h"\n' + self.READS +
                    "void fill(AppOptions& o, std::istream& in) { " + setter +
                    ' o.names = {"a"}; }\n',
                })
                self.assertEqual((code, lines), (0, []))


if __name__ == "__main__":
    unittest.main()
