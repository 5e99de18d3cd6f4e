// Read-only classification of shell commands.
#include "core/permit/readonly.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/permit/path_text.h"
#include "core/permit/paths.h"
#include "core/permit/shell.h"

namespace vx::core::permit {
namespace {

constexpr std::string_view kReadOnly[] = {
    "ls",       "cat",   "head", "tail", "wc",   "pwd",   "echo",     "printf",  "true",
    "false",    "which", "type", "file", "stat", "du",    "df",       "whoami",  "id",
    "uname",    "nl",    "cut",  "tr",   "diff", "cmp",   "basename", "dirname", "realpath",
    "readlink", "grep",  "rg",   "find", "sed",  "git",   "gh",       "cd",      "sort",
    "uniq",     "tree",  "date", "test", "[",    "lsmod", "cargo"};

// What an option does with a file it names, as far as the read-only rule is
// concerned.
enum class FileUse : unsigned char {
  // Writes a file, runs a program, follows links out of the project or reads
  // a list of further names: the command is no longer read-only.
  Refused,
  // Reads the file its value names: judged as a read of that path, as `cat`'s
  // operand is.
  ReadsValue,
  // Turns the operands into files to read: they are judged as every operand
  // is, so the row only records why that is enough.
  ReadsOperands,
};

struct OptionRow {
  std::string_view command;
  std::string_view option;
  FileUse use;
  std::string_view manual;  // the words of the command's Debian manual the row rests on
};

// Every option of the commands that run unasked which reads or writes a file
// by name, or otherwise takes the command out of the read-only class. A long
// option matches any prefix of it (getopt_long and git take one); a short one
// matches in a group of letters too. Each row quotes the manual it rests on.
constexpr OptionRow kOptions[] = {
    {"find", "-exec", FileUse::Refused, "Execute command"},
    {"find", "-execdir", FileUse::Refused,
     "Like -exec, but the specified command is run from the subdirectory"},
    {"find", "-ok", FileUse::Refused, "Like -exec but ask the user first"},
    {"find", "-okdir", FileUse::Refused, "Like -execdir but ask the user first"},
    {"find", "-delete", FileUse::Refused, "Delete files or directories"},
    {"find", "-fls", FileUse::Refused, "like -ls but write to file like -fprint"},
    {"find", "-fprint", FileUse::Refused, "print the full file name into file file"},
    {"find", "-fprint0", FileUse::Refused, "like -print0 but write to file like -fprint"},
    {"find", "-fprintf", FileUse::Refused, "like -printf but write to file like -fprint"},
    {"find", "-files0-from", FileUse::Refused, "Read the starting points from file"},
    {"find", "-L", FileUse::Refused, "Follow symbolic links"},
    {"find", "-follow", FileUse::Refused, "Dereference symbolic links"},
    {"rg", "--pre", FileUse::Refused, "search the standard output of COMMAND FILE"},
    {"rg", "-z", FileUse::Refused,
     "expects the decompression binaries to be available in your PATH"},
    {"rg", "--search-zip", FileUse::Refused,
     "expects the decompression binaries to be available in your PATH"},
    // Not in Debian's ripgrep 13 manual; later versions run the named program.
    {"rg", "--hostname-bin", FileUse::Refused, "(runs the named program to learn the host name)"},
    {"rg", "-L", FileUse::Refused, "ripgrep will follow symbolic links"},
    {"rg", "--follow", FileUse::Refused, "ripgrep will follow symbolic links"},
    {"rg", "-f", FileUse::ReadsValue, "Search for patterns from the given file"},
    {"rg", "--file", FileUse::ReadsValue, "Search for patterns from the given file"},
    {"rg", "--ignore-file", FileUse::ReadsValue,
     "a path to one or more .gitignore format rules files"},
    {"grep", "-R", FileUse::Refused, "Follow all symbolic links, unlike -r"},
    {"grep", "--dereference-recursive", FileUse::Refused, "Follow all symbolic links, unlike -r"},
    {"grep", "-f", FileUse::ReadsValue, "Obtain patterns from FILE, one per line"},
    {"grep", "--file", FileUse::ReadsValue, "Obtain patterns from FILE, one per line"},
    {"grep", "--exclude-from", FileUse::ReadsValue, "file-name globs read from FILE"},
    {"sort", "-o", FileUse::Refused, "write result to FILE instead of standard output"},
    {"sort", "--output", FileUse::Refused, "write result to FILE instead of standard output"},
    {"sort", "--compress-program", FileUse::Refused, "compress temporaries with PROG"},
    {"sort", "-T", FileUse::Refused, "use DIR for temporaries"},
    {"sort", "--temporary-directory", FileUse::Refused, "use DIR for temporaries"},
    {"sort", "--files0-from", FileUse::Refused,
     "read input from the files specified by NUL-terminated names in file F"},
    {"sort", "--random-source", FileUse::ReadsValue, "get random bytes from FILE"},
    {"wc", "--files0-from", FileUse::Refused,
     "read input from the files specified by NUL-terminated names in file F"},
    {"du", "--files0-from", FileUse::Refused,
     "summarize device usage of the NUL-terminated file names specified in file F"},
    {"du", "-L", FileUse::Refused, "dereference all symbolic links"},
    {"du", "--dereference", FileUse::Refused, "dereference all symbolic links"},
    {"du", "-X", FileUse::ReadsValue, "exclude files that match any pattern in FILE"},
    {"du", "--exclude-from", FileUse::ReadsValue, "exclude files that match any pattern in FILE"},
    {"ls", "-L", FileUse::Refused,
     "show information for the file the link references rather than for the link itself"},
    {"ls", "--dereference", FileUse::Refused,
     "show information for the file the link references rather than for the link itself"},
    {"diff", "--from-file", FileUse::ReadsValue, "compare FILE1 to all operands"},
    {"diff", "--to-file", FileUse::ReadsValue, "compare all operands to FILE2"},
    {"diff", "-X", FileUse::ReadsValue, "exclude files that match any pattern in FILE"},
    {"diff", "--exclude-from", FileUse::ReadsValue, "exclude files that match any pattern in FILE"},
    {"file", "-C", FileUse::Refused, "Write a magic.mgc output file"},
    {"file", "--compile", FileUse::Refused, "Write a magic.mgc output file"},
    {"file", "-f", FileUse::Refused, "Read the names of the files to be examined from namefile"},
    {"file", "--files-from", FileUse::Refused,
     "Read the names of the files to be examined from namefile"},
    // A list joined by ':' names more files than one path can be judged as.
    {"file", "-m", FileUse::Refused, "This can be a single item, or a colon-separated list"},
    {"file", "--magic-file", FileUse::Refused,
     "This can be a single item, or a colon-separated list"},
    {"tree", "-o", FileUse::Refused, "Send output to filename"},
    {"tree", "-R", FileUse::Refused, "outputting to a file named 00Tree.html"},
    {"tree", "-H", FileUse::Refused, "Turn on HTML output"},
    {"tree", "-l", FileUse::Refused, "Follows symbolic links"},
    {"tree", "--gitfile", FileUse::ReadsValue, "Use file explicitly as a gitignore file"},
    {"tree", "--infofile", FileUse::ReadsValue, "Use file explicitly as a info file"},
    {"tree", "--hintro", FileUse::ReadsValue, "Use file as the HTML intro"},
    {"tree", "--houtro", FileUse::ReadsValue, "Use file as the HTML outro"},
    {"tree", "--fromfile", FileUse::ReadsOperands,
     "Paths provided on the command line are files to read from"},
    {"date", "-s", FileUse::Refused, "set time described by STRING"},
    {"date", "--set", FileUse::Refused, "set time described by STRING"},
    {"date", "-f", FileUse::ReadsValue, "like --date; once for each line of DATEFILE"},
    {"date", "--file", FileUse::ReadsValue, "like --date; once for each line of DATEFILE"},
    {"date", "-r", FileUse::ReadsValue, "display the last modification time of FILE"},
    {"date", "--reference", FileUse::ReadsValue, "display the last modification time of FILE"},
    {"realpath", "--relative-to", FileUse::ReadsValue, "print the resolved path relative to DIR"},
    {"realpath", "--relative-base", FileUse::ReadsValue,
     "print absolute paths unless paths below DIR"},
    {"printf", "-v", FileUse::Refused,
     "The -v option causes the output to be assigned to the variable var"},
    {"git", "--output", FileUse::Refused, "Output to a specific file instead of stdout"},
    {"git", "--ext-diff", FileUse::Refused, "Allow an external diff helper to be executed"},
    {"git", "-o", FileUse::Refused, "Show other (i.e. untracked) files in the output"},
    {"git", "--textconv", FileUse::Refused,
     "Allow (or disallow) external text conversion filters to be run"},
    {"git", "--paginate", FileUse::Refused, "Pipe all output into less (or if set, $PAGER)"},
    {"git", "--open-files-in-pager", FileUse::Refused, "Open the matching files in the pager"},
    {"git", "--contents", FileUse::ReadsValue,
     "pretend as if the working tree copy has the contents of the named file"},
    {"git", "-S", FileUse::ReadsValue,
     "Use revisions from revs-file instead of calling git-rev-list(1)"},
    {"git", "--ignore-revs-file", FileUse::ReadsValue, "Ignore revisions listed in file"},
    {"git", "-X", FileUse::ReadsValue, "Read exclude patterns from <file>; 1 per line"},
    {"git", "--exclude-from", FileUse::ReadsValue, "Read exclude patterns from <file>; 1 per line"},
    {"git", "--exclude-per-directory", FileUse::ReadsValue, "Read additional exclude patterns"},
    {"git", "-O", FileUse::ReadsValue, "Control the order in which files appear in the output"},
    // gh comes without a manual page here: these rows rest on what the
    // options are for, opening a browser and printing the stored token.
    {"gh", "--web", FileUse::Refused, "(opens a web browser)"},
    {"gh", "-w", FileUse::Refused, "(opens a web browser)"},
    {"gh", "--show-token", FileUse::Refused, "(prints the stored token)"},
    {"gh", "-t", FileUse::Refused, "(prints the stored token)"},
    {"test", "-v", FileUse::Refused, "True if the shell variable varname is set"},
    {"test", "-R", FileUse::Refused,
     "True if the shell variable varname is set and is a name reference"},
    {"[", "-v", FileUse::Refused, "True if the shell variable varname is set"},
    {"[", "-R", FileUse::Refused,
     "True if the shell variable varname is set and is a name reference"},
};

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_short_group(std::string_view w) {
  return w.size() >= 3 && w[0] == '-' && w[1] != '-';
}

std::string_view before_eq(std::string_view w) {
  return w.substr(0, w.find('='));
}

// A long option may be given as any prefix of its name: getopt_long and git's
// option parser take an unambiguous one, and an ambiguous one fails to run,
// so every prefix counts.
bool abbreviates_long_option(std::string_view w, std::string_view f) {
  auto part = before_eq(w);
  return part.starts_with("--") && part.size() >= 3 && f.starts_with("--") && f.starts_with(part);
}

bool hits_flag(std::string_view w, std::string_view f) {
  if (w == f) return true;
  if (w.size() > f.size() && w.starts_with(f) && w[f.size()] == '=') return true;
  if (f.size() == 2 && f[0] == '-' && f[1] != '-') {
    if (w.starts_with(f)) return true;
    if (is_short_group(w) && w.find(f[1], 1) != std::string_view::npos) return true;
  }
  // git's --text is an option of its own, not a short --textconv.
  return before_eq(w) != "--text" && abbreviates_long_option(w, f);
}

}  // namespace

std::span<const std::string_view> read_only_commands() {
  return kReadOnly;
}

bool has_leaving_flag(std::string_view name, std::span<const std::string> args) {
  for (const auto& row : kOptions) {
    if (row.command != name || row.use != FileUse::Refused) continue;
    for (const auto& w : args)
      if (hits_flag(w, row.option)) return true;
  }
  return false;
}

std::vector<std::string> files_read_by_options(std::string_view name,
                                               std::span<const std::string> args) {
  std::vector<std::string> out;
  // Words after the "--" that ends the options are operands, never options.
  const auto end = args.begin() + static_cast<std::ptrdiff_t>(options_end(args));
  for (auto it = args.begin(); it != end; ++it) {
    const std::string_view w = *it;
    if (w.size() < 2 || w[0] != '-') continue;
    for (const auto& row : kOptions) {
      if (row.command != name || row.use != FileUse::ReadsValue) continue;
      const std::string_view f = row.option;
      std::optional<std::string_view> value;
      if (f.starts_with("--")) {
        if (before_eq(w) != f && !abbreviates_long_option(w, f)) continue;
        if (w.find('=') != std::string_view::npos) value = w.substr(w.find('=') + 1);
      } else {
        // A short option takes the rest of its group as its value: "-rfFILE".
        if (w[1] == '-') continue;
        const auto at = w.find(f[1], 1);
        if (at == std::string_view::npos) continue;
        if (at + 1 < w.size()) value = w.substr(at + 1);
      }
      if (!value) {
        if (it + 1 == end) continue;
        value = *(it + 1);
      }
      out.emplace_back(*value);
    }
  }
  return out;
}

bool is_read_only_git(std::span<const std::string> words) {
  if (words.empty()) return false;
  const auto& sub = words[0];
  auto rest = words.subspan(1);
  static constexpr std::string_view kAlways[] = {"log",    "diff",     "show",     "blame",
                                                 "status", "ls-files", "describe", "rev-parse"};
  if (word_in(kAlways, sub)) return true;
  if (sub == "tag") {
    return std::all_of(rest.begin(), rest.end(),
                       [](const std::string& w) { return w == "--list" || w == "-l"; });
  }
  if (sub == "stash") return !rest.empty() && (rest[0] == "list" || rest[0] == "show");
  if (sub == "branch") {
    static constexpr std::string_view kBad[] = {"-d",
                                                "-D",
                                                "-m",
                                                "-M",
                                                "-c",
                                                "-C",
                                                "-f",
                                                "-u",
                                                "--move",
                                                "--copy",
                                                "--force",
                                                "--delete",
                                                "--unset-upstream",
                                                "--set-upstream-to",
                                                "--edit-description"};
    for (const auto& w : rest) {
      if (w.empty() || w[0] != '-') return false;
      if (w.size() >= 2 && w[1] != '-' && w.find_first_of("ufMmCcDd", 1) != std::string::npos) {
        return false;
      }
      for (auto bad : kBad) {
        if (before_eq(w) == bad || abbreviates_long_option(w, bad)) return false;
      }
    }
    return true;
  }
  if (sub == "remote") {
    return std::all_of(rest.begin(), rest.end(), [](const std::string& w) { return w == "-v"; });
  }
  return false;
}

bool is_read_only_gh(std::span<const std::string> words) {
  if (words.size() < 2) return false;
  const auto& a = words[0];
  const auto& b = words[1];
  if (a == "pr") {
    return b == "status" || b == "checks" || b == "view" || b == "diff" || b == "list";
  }
  if (a == "run") return b == "view" || b == "list";
  if (a == "repo") return b == "view";
  if (a == "auth") return b == "status";
  if (a == "issue") return b == "view" || b == "list";
  return false;
}

bool is_read_only_sed(std::span<const std::string> words) {
  if (words.size() < 2 || words[0] != "-n") return false;
  std::string_view script = words[1];
  if (script.size() < 2 || script.back() != 'p') return false;
  std::string_view range = script.substr(0, script.size() - 1);
  std::size_t start = 0;
  while (true) {
    auto comma = range.find(',', start);
    auto part = range.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (part != "$" && (part.empty() || !all_digits(part))) return false;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (!words[i].empty() && words[i][0] == '-') return false;
  }
  return true;
}

bool is_read_only_cargo(std::span<const std::string> words, bool allow_more) {
  static constexpr std::string_view kSubs[] = {"fmt",   "doc",   "test",   "tree",
                                               "build", "check", "clippy", "metadata"};
  if (words.empty() || !word_in(kSubs, words[0])) return false;
  auto rest = words.subspan(1);
  auto dd = std::find(rest.begin(), rest.end(), "--");
  std::span<const std::string> before(rest.begin(), dd);
  if (dd != rest.end()) {
    static constexpr std::string_view kTestFlags[] = {"-q",
                                                      "-D",
                                                      "-W",
                                                      "-A",
                                                      "--skip",
                                                      "--list",
                                                      "--deny",
                                                      "--warn",
                                                      "--exact",
                                                      "--quiet",
                                                      "--allow",
                                                      "--ignored",
                                                      "--nocapture",
                                                      "--no-capture",
                                                      "--show-output",
                                                      "--test-threads",
                                                      "--include-ignored"};
    for (auto it = dd + 1; it != rest.end(); ++it) {
      if (!it->empty() && (*it)[0] == '-' && !word_in(kTestFlags, before_eq(*it))) return false;
    }
  }
  bool check = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    std::string_view w = before[i];
    if (w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.find('Z') != std::string_view::npos) {
      return false;
    }
    auto name = before_eq(w);
    static constexpr std::string_view kBad[] = {"--fix",         "--open",        "--config",
                                                "--out-dir",     "--allow-dirty", "--artifact-dir",
                                                "--allow-staged"};
    if (word_in(kBad, name)) return false;
    if (name == "--target-dir" || name == "--manifest-path") {
      std::string_view value;
      if (name.size() < w.size()) {
        value = w.substr(name.size() + 1);
      } else if (i + 1 < before.size()) {
        value = before[++i];
      } else {
        return false;
      }
      if (value.empty() || value[0] == '/' || value[0] == '~' ||
          value.find('$') != std::string_view::npos) {
        return false;
      }
      std::size_t s = 0;
      while (s <= value.size()) {
        auto e = value.find_first_of("/\\", s);
        if (e == std::string_view::npos) e = value.size();
        if (value.substr(s, e - s) == "..") return false;
        s = e + 1;
      }
    }
    if (w == "--check") check = true;
  }
  if (words[0] == "fmt") return allow_more || check;
  return true;
}

bool has_glob_risk(std::string_view s, bool loose, bool strict) {
  enum class Q { None, Single, Double } q = Q::None;
  bool glob = false, brace = false, sequence = false, tilde = false, hidden = false,
       pathlike = false;
  bool in_word = false;
  bool at_comp_start = true;
  bool comp_dotted = false;
  std::size_t comp_pos = 0;
  char prev = 0;
  bool first_char = true;
  auto end_word = [&]() {
    bool risk = (brace && sequence) || tilde || hidden || (glob && (strict || (loose && pathlike)));
    glob = brace = sequence = tilde = hidden = pathlike = false;
    in_word = false;
    at_comp_start = true;
    comp_dotted = false;
    comp_pos = 0;
    prev = 0;
    first_char = true;
    return risk;
  };
  auto take = [&](char c, bool quoted) {
    in_word = true;
    if (first_char && c == '.') pathlike = true;
    first_char = false;
    if (c == '/') {
      pathlike = true;
      at_comp_start = true;
      prev = c;
      return;
    }
    if (at_comp_start) {
      comp_dotted = c == '.';
      comp_pos = 0;
      at_comp_start = false;
    } else {
      ++comp_pos;
    }
    if (!quoted) {
      bool g = c == '*' || c == '?' || c == '[';
      if (g) {
        glob = true;
        if (comp_dotted && comp_pos > 0) hidden = true;
      }
      if (c == '{') brace = true;
      if (c == ',' || (c == '.' && prev == '.')) sequence = true;
      if (c == '~' && (prev == ':' || prev == '=')) tilde = true;
    }
    prev = c;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (q == Q::Single) {
      if (c == '\'') {
        q = Q::None;
      } else {
        take(c, true);
      }
      continue;
    }
    if (q == Q::Double) {
      if (c == '"') {
        q = Q::None;
      } else if (c == '\\' && i + 1 < s.size()) {
        take(s[++i], true);
      } else {
        take(c, true);
      }
      continue;
    }
    if (c == ' ') {
      if (in_word && end_word()) return true;
      continue;
    }
    if (c == '\'') {
      q = Q::Single;
      in_word = true;
    } else if (c == '"') {
      q = Q::Double;
      in_word = true;
    } else if (c == '\\') {
      if (i + 1 < s.size()) take(s[++i], true);
    } else {
      take(c, false);
    }
  }
  return in_word && end_word();
}

bool target_inside(std::string_view text, std::string_view wd, std::string_view boundary) {
  if (!text.empty() && (text[0] == '$' || text[0] == '-' || text[0] == '~')) return false;
  std::string p = join_path(wd, text);
  if (!path_inside(normalize_path(p), boundary)) return false;
  // The shell follows links, also one whose target does not exist yet (a
  // write through it creates the target): where they lead is what counts.
  return path_inside(resolve_links(p), resolve_links(boundary));
}

namespace {
bool is_regular_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

bool readable_file_inside(std::string_view text, std::string_view wd) {
  auto rw = real_path(wd);
  if (!rw) return false;
  auto rt = real_path(join_path(wd, text));
  if (!rt || !is_regular_file(*rt) || !path_inside(*rt, *rw)) return false;
  std::string rel_ = relative_to(*rt, *rw);
  for (auto c : path_components(rel_)) {
    if (!c.empty() && c[0] == '.') return false;
  }
  return true;
}

bool resolves_inside(std::string_view path, std::string_view boundary) {
  auto rb = real_path(boundary);
  if (!rb) return true;
  std::string p(path);
  std::vector<std::string> aside;
  while (true) {
    if (auto r = real_path(p)) {
      std::string full = *r;
      for (auto it = aside.rbegin(); it != aside.rend(); ++it) full = join_path(full, *it);
      return path_inside(full, *rb);
    }
    auto comps = path_components(p);
    if (comps.empty()) return false;
    auto last = comps.back();
    if (last == "." || last == ".." || last == "/") return false;
    std::string parent = parent_path(p);
    if (parent.empty()) return false;
    aside.emplace_back(last);
    p = parent;
  }
}

namespace {

// The path an argument word may name: an option's attached value
// ("--x=PATH", "-xPATH") or the word itself.
std::string_view argument_path_part(std::string_view word) {
  auto eq = word.find('=');
  if (!word.empty() && word[0] == '-' && eq != std::string_view::npos && eq > 0) {
    return word.substr(eq + 1);
  }
  if (word.size() > 2 && word[0] == '-' && word[1] != '-') return word.substr(2);
  return word;
}

// "~" or "~/..." in the home directory; none for another user's "~name" or
// without a home.
std::optional<std::string> home_path(std::string_view part,
                                     const std::optional<std::string>& home) {
  if ((part != "~" && !part.starts_with("~/")) || !home) return std::nullopt;
  return join_path(*home, part.size() > 2 ? part.substr(2) : std::string_view());
}

// diff compares the files of a directory operand, through the links among them
// (and with -r the whole tree) unless told --no-dereference; that option may be
// another option's value, so it is not trusted and every tree is walked. The
// other commands of the list that walk trees follow no link below their
// operands but with an option of the leaving rows.
bool follows_links_below_operands(std::string_view name) {
  return name == "diff";
}

// Whether the tree an argument word may name keeps every link where
// argument_ok allows an operand. A word that names no directory has no tree.
bool tree_stays_inside(std::string_view word, const ReadOnlyTests& t, std::size_t& budget) {
  std::string_view part = argument_path_part(word);
  std::string dir;
  if (part.starts_with('~')) {
    auto p = home_path(part, t.home);
    if (!p) return true;  // names no path the shell would expand
    dir = *p;
  } else {
    dir = join_path(t.wd, part);
  }
  return links_below_lead_inside(
      dir, [&](std::string_view link) { return t.argument_ok(link); }, budget);
}

}  // namespace

bool argument_stays_inside(std::string_view word, std::string_view wd, std::string_view boundary,
                           const std::optional<std::string>& home) {
  std::string_view part = argument_path_part(word);
  if (part.empty()) return resolves_inside(wd, boundary);
  if (part[0] == '$') return false;
  if (part[0] == '~') {
    auto home_p = home_path(part, home);
    if (!home_p) return false;
    const std::string& p = *home_p;
    if (!path_inside(normalize_path(p), normalize_path(boundary))) return false;
    return resolves_inside(p, boundary);
  }
  std::string p = join_path(wd, part);
  if (part.find('/') != std::string_view::npos || part.find("..") != std::string_view::npos) {
    if (!path_inside(normalize_path(p), normalize_path(boundary))) return false;
  }
  return resolves_inside(p, boundary);
}

bool is_read_only_command(std::string_view command, const ReadOnlyTests& t) {
  std::string_view s = strip_command_prefix(command, false);
  if (s.find("$(") != std::string_view::npos || s.find('`') != std::string_view::npos ||
      s.find("<(") != std::string_view::npos) {
    return false;
  }
  auto words = shell_words_marked(s);
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto r = output_redirect_target(words[i]);
    if (!r) continue;
    for (char c : r->before) {
      if (!((c >= '0' && c <= '9') || c == '&')) return false;
    }
    std::string target = r->target;
    if (is_descriptor_copy(target)) continue;
    // ">&WORD" where WORD is no descriptor writes the file WORD.
    if (!target.empty() && target[0] == '&') target.erase(0, 1);
    if (target.empty()) {
      if (i + 1 < words.size()) target = words[++i].text;
    }
    if (target == "/dev/null" || is_descriptor_copy(target)) continue;
    if (!t.output_ok || !t.output_ok(target)) return false;
  }
  std::vector<std::string> cmd;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i];
    if (!w.has_input_mark) {
      cmd.push_back(w.text);
      continue;
    }
    if (!all_digits(std::string_view(w.text).substr(0, w.input_mark_at))) return false;
    std::string target = w.text.substr(w.input_mark_at + 1);
    if (target.empty() && i + 1 < words.size()) target = words[++i].text;
    if (!target.empty() && target[0] == '<') return false;
    if (target.find('$') != std::string::npos) return false;
    if (is_descriptor_copy(target)) continue;
    if (!target.empty() && target[0] == '&') target.erase(0, 1);
    if (!t.input_ok || !t.input_ok(target)) return false;
  }
  if (cmd.empty()) return true;
  const std::string& name = cmd[0];
  if (is_assignment_word(name) || !word_in(t.names, name)) return false;
  std::span<const std::string> args(cmd.begin() + 1, cmd.end());
  if (has_leaving_flag(name, args)) return false;
  // A command that follows links below a directory it reads reads where they
  // lead: each tree is judged as its operand is.
  const bool walks = follows_links_below_operands(name);
  if (walks && t.wd.empty()) return false;
  std::size_t budget = kMaxWalkedEntries;
  auto judge = [&](const std::string& word) {
    return t.argument_ok && t.argument_ok(word) && (!walks || tree_stays_inside(word, t, budget));
  };
  // A file an option reads is judged as a read of that path.
  for (const std::string& file : files_read_by_options(name, args)) {
    if (!judge(file.starts_with('-') ? "./" + file : file)) return false;
  }
  // Words after the "--" that ends the options are operands (file names), whatever they
  // begin with.
  auto operands = args.begin() + static_cast<std::ptrdiff_t>(options_end(args));
  if (operands != args.end()) ++operands;
  if (name == "gh") {
    if (args.size() < 2 || !is_read_only_gh(args)) return false;
  } else if (name == "git") {
    if (!is_read_only_git(args)) return false;
  } else if (name == "sed") {
    if (!is_read_only_sed(args)) return false;
  } else if (name == "uniq") {
    // A second operand is the file uniq writes.
    std::size_t plain = static_cast<std::size_t>(args.end() - operands);
    for (auto it = args.begin(); it != operands; ++it) {
      if (it->empty() || (*it)[0] != '-') ++plain;
    }
    if (plain > 1) return false;
  } else if (name == "cargo") {
    if (!is_read_only_cargo(args, t.allow_more)) return false;
  }
  if (has_unquoted_expansion(s)) return false;
  const bool strict = name != "[" && name != "ls" && name != "du";
  if (has_glob_risk(s, true, strict)) return false;
  for (auto it = args.begin(); it != args.end(); ++it) {
    bool operand = it >= operands && it->starts_with('-');
    if (!judge(operand ? "./" + *it : *it)) return false;
  }
  if (name == "git" && t.git_ok && !t.git_ok()) return false;
  return true;
}

bool nested_repository_between(std::string_view wd, std::string_view project_root) {
  std::string d = normalize_path(wd);
  std::string root = normalize_path(project_root);
  while (path_inside(d, root) && !path_equal(d, root)) {
    struct stat st {};
    if (::lstat(join_path(d, ".git").c_str(), &st) == 0) return true;
    d = parent_path(d);
    if (d.empty()) break;
  }
  return false;
}

bool is_read_only_segment(const PermitState& state, std::string_view command, std::string_view wd) {
  bool allow_more = state.mode && state.mode->effective() != PermissionMode::Ask;
  const auto& temp = state.temp_dir;
  ReadOnlyTests t;
  t.names = read_only_commands();
  t.allow_more = allow_more;
  t.output_ok = [&](std::string_view x) {
    return allow_more && temp && target_inside(x, wd, *temp);
  };
  t.input_ok = [&](std::string_view x) { return readable_file_inside(x, wd); };
  t.argument_ok = [&](std::string_view a) {
    return argument_stays_inside(a, wd, state.project_root, state.home_dir) ||
           (temp && target_inside(a, wd, *temp));
  };
  t.git_ok = [&] { return !nested_repository_between(wd, state.project_root); };
  t.wd = wd;
  t.home = state.home_dir;
  return is_read_only_command(command, t);
}

std::optional<std::string> cd_target_in_project(const PermitState& state,
                                                std::string_view command) {
  auto words = shell_words(strip_command_prefix(command, false));
  if (words.size() != 2 || words[0] != "cd") return std::nullopt;
  const std::string& x = words[1];
  if (!x.empty() && x[0] == '-') return std::nullopt;
  if (std::getenv("CDPATH") != nullptr) return std::nullopt;
  std::string target;
  if (x.empty()) {
    target = state.project_root;
  } else if (x == "~" || x.starts_with("~/")) {
    if (!state.home_dir) return std::nullopt;
    target = join_path(*state.home_dir, x.size() > 2 ? x.substr(2) : std::string());
  } else if (x[0] == '~') {
    return std::nullopt;
  } else {
    target = join_path(state.project_root, x);
  }
  auto rt = real_path(target);
  auto rr = real_path(state.project_root);
  if (!rt || !rr || !path_inside(*rt, *rr)) return std::nullopt;
  return normalize_path(join_path(state.project_root, relative_to(*rt, *rr)));
}

std::optional<std::vector<PlacedSegment>> placed_segments(const PermitState& state,
                                                          std::string_view line) {
  auto segs = split_command_line(line);
  if (!segs) return std::nullopt;
  std::vector<PlacedSegment> placed;
  if (segs->size() < 2 || keeps_shell_state(line)) {
    for (auto& s : *segs) placed.push_back({std::move(s), state.project_root});
    return placed;
  }
  auto dir = cd_target_in_project(state, (*segs)[0]);
  if (!dir) return std::nullopt;
  for (std::size_t i = 1; i < segs->size(); ++i) {
    if (!keeps_shell_state((*segs)[i])) return std::nullopt;
  }
  placed.push_back({std::move((*segs)[0]), state.project_root});
  for (std::size_t i = 1; i < segs->size(); ++i) placed.push_back({std::move((*segs)[i]), *dir});
  return placed;
}

std::optional<std::string> first_outside_word(const PermitState& state, std::string_view line) {
  if (auto placed = placed_segments(state, line)) {
    for (const PlacedSegment& p : *placed) {
      const auto words = shell_words(strip_command_prefix(p.command, false));
      for (std::size_t i = 1; i < words.size(); ++i) {
        if (!argument_stays_inside(words[i], p.wd, state.project_root, state.home_dir))
          return words[i];
      }
    }
    return std::nullopt;
  }
  // A line too long or too tangled to split still says where it reaches by its
  // words that name paths; only a bounded number of them is looked up.
  constexpr std::string_view kBreaks = " \t\n;&|()<>";
  std::size_t looked = 0;
  for (std::size_t i = line.find_first_not_of(kBreaks);
       i != std::string_view::npos && looked < 256;) {
    const std::size_t end = std::min(line.find_first_of(kBreaks, i), line.size());
    std::string_view word = line.substr(i, end - i);
    while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '\'' || word.back() == '"')) word.remove_suffix(1);
    if (word.find('/') != std::string_view::npos || word.starts_with('~')) {
      ++looked;
      if (!argument_stays_inside(word, state.project_root, state.project_root, state.home_dir))
        return std::string(word);
    }
    i = line.find_first_not_of(kBreaks, end);
  }
  return std::nullopt;
}

bool is_read_only_bash_call(const PermitState& state, std::string_view line) {
  if (parent_path(state.project_root).empty()) return false;
  if (state.home_dir && path_inside(normalize_path(*state.home_dir), state.project_root)) {
    return false;
  }
  auto placed = placed_segments(state, line);
  if (!placed) return false;
  return std::all_of(placed->begin(), placed->end(), [&](const PlacedSegment& p) {
    return is_read_only_segment(state, p.command, p.wd);
  });
}

}  // namespace vx::core::permit
