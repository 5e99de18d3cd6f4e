#include "platform/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "platform/mapped_file.h"
#include "support/temp_home.h"

namespace vx::platform {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using vx::test::read_file;
using vx::test::TempDir;
using vx::test::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Restores the umask when the test ends.
struct UmaskScope {
  explicit UmaskScope(mode_t m) : old(::umask(m)) {}
  ~UmaskScope() { ::umask(old); }
  mode_t old;
};

TEST(WriteAtomically, CreatesAndReplacesLeavingNoTemporaryFiles) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.toml";
  ASSERT_TRUE(write_atomically(target, "first\n", false));
  EXPECT_EQ(read_file(target), "first\n");
  ASSERT_TRUE(write_atomically(target, "second, longer\n", false));
  EXPECT_EQ(read_file(target), "second, longer\n");
  ASSERT_TRUE(write_atomically(target, "", false));
  EXPECT_EQ(read_file(target), "");
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) entries += e.path() == target ? 1 : 100;
  EXPECT_EQ(entries, 1);

  auto missing_dir = write_atomically(dir.path() / "no" / "such" / "file", "x", false);
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().sys_errno, ENOENT);
}

TEST(WriteAtomically, ModesUnderAnyUmask) {
  TempDir dir;
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
    UmaskScope scope(mask);
    const fs::path priv = dir.path() / fmt::format("auth-{:o}.json", mask);
    const fs::path plain = dir.path() / fmt::format("plain-{:o}.txt", mask);
    ASSERT_TRUE(write_atomically(priv, "{}", true));
    ASSERT_TRUE(write_atomically(plain, "x", false));
    EXPECT_EQ(mode_of(priv), 0600u) << mask;
    EXPECT_EQ(mode_of(plain), 0666u & ~mask) << mask;
    // Replacing a looser file makes it private too.
    ::chmod(priv.c_str(), 0644);
    ASSERT_TRUE(write_atomically(priv, "{}", true));
    EXPECT_EQ(mode_of(priv), 0600u) << mask;
  }
}

TEST(WriteAtomically, WritesThroughSymbolicLinks) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directories(dir.path() / "conf");
  write_file(dir.path() / "real" / "settings.toml", "old");
  // A relative link, as dotfile managers make them.
  fs::create_symlink("../real/settings.toml", dir.path() / "conf" / "settings.toml");
  const fs::path link = dir.path() / "conf" / "settings.toml";
  auto resolved = resolve_symlink_target(link);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, fs::canonical(dir.path() / "real" / "settings.toml"));

  ASSERT_TRUE(write_atomically(link, "new", false));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), "../real/settings.toml");
  EXPECT_EQ(read_file(dir.path() / "real" / "settings.toml"), "new");

  // A dangling link: the new file appears where the link points.
  fs::create_symlink("later.toml", dir.path() / "conf" / "dangling.toml");
  ASSERT_TRUE(write_atomically(dir.path() / "conf" / "dangling.toml", "made", false));
  EXPECT_EQ(read_file(dir.path() / "conf" / "later.toml"), "made");
  EXPECT_FALSE(resolve_symlink_target(dir.path() / "real" / "settings.toml"));
}

TEST(WriteAtomically, TakenTemporaryNamesAreSkippedUpToSeventeen) {
  TempDir dir;
  const fs::path target = dir.path() / "auth.json";
  FakeClock clock;
  clock.set_wall_ns_for_tests(1'700'000'000'500'000'000);  // 0.5 s past a second: 1dcd6500
  auto name_for = [&](std::uint32_t counter) {
    return dir.path() / fmt::format("auth.json.{}.{}.1dcd6500.tmp", ::getpid(), counter);
  };
  // The first name is taken: the write goes on under the next one.
  std::uint32_t next = atomic_write_next_counter_for_tests();
  write_file(name_for(next), "squatter");
  ASSERT_TRUE(write_atomically(target, "ok", true, clock));
  EXPECT_EQ(read_file(target), "ok");
  EXPECT_EQ(read_file(name_for(next)), "squatter");

  // All seventeen names are taken: the error says the file exists.
  next = atomic_write_next_counter_for_tests();
  for (std::uint32_t k = 0; k < 17; ++k) write_file(name_for(next + k), "squatter");
  auto r = write_atomically(target, "never", true, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys_errno, EEXIST);
  EXPECT_NE(r.error().message.find("File exists"), std::string::npos) << r.error().message;
  EXPECT_EQ(read_file(target), "ok");
  EXPECT_EQ(atomic_write_next_counter_for_tests(), next + 17);
}

// A writer killed at a random moment leaves the old content or the new, never a mixture.
TEST(WriteAtomically, KilledWriterNeverLeavesATornFile) {
  TempDir dir;
  const fs::path target = dir.path() / "pool.json";
  const std::string a(256 * 1024, 'a'), b(384 * 1024, 'b');
  ASSERT_TRUE(write_atomically(target, a, false));
  std::mt19937 rng(42);
  for (int round = 0; round < 25; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (unsigned i = 0;; ++i)
        if (!write_atomically(target, i % 2 ? a : b, false)) ::_exit(3);
    }
    ::usleep(std::uniform_int_distribution<unsigned>(200, 8000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    const std::string now = read_file(target);
    ASSERT_TRUE(now == a || now == b) << "torn file of " << now.size() << " bytes";
  }
}

TEST(OpenRegularFile, OnlyARegularFileIsOpenedAndNothingElseWaits) {
  TempDir dir;
  write_file(dir.path() / "file", "bytes");
  ASSERT_EQ(::symlink("file", (dir.path() / "link").c_str()), 0);
  // Without a writer an open of the pipe for reading would wait for ever.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    int error;  // 0: opened
  } cases[] = {{"file", 0}, {"link", 0}, {"pipe", ENODEV}, {".", EISDIR}, {"none", ENOENT}};
  for (const auto& c : cases) {
    auto fd = open_regular_file(dir.path() / c.name);
    EXPECT_EQ(fd ? 0 : fd.error(), c.error) << c.name;
    if (!fd) continue;
    char buf[8];
    EXPECT_EQ(::read(fd->get(), buf, sizeof buf), 5) << c.name;
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0) << c.name;
  }
  auto dev = open_regular_file("/dev/null");
  EXPECT_EQ(dev ? 0 : dev.error(), ENODEV);
}

TEST(OpenRegularFile, AWriterNeitherWaitsOnAPipeNorCreatesOverOne) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // With no reader, a writer's open of the pipe would wait for ever.
  auto pipe = open_regular_file(dir.path() / "pipe", O_WRONLY | O_APPEND | O_CREAT, 0600);
  EXPECT_EQ(pipe ? 0 : pipe.error(), ENODEV);
  auto made = open_regular_file(dir.path() / "new", O_WRONLY | O_APPEND | O_CREAT, 0600);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(::write(made->get(), "abc", 3), 3);
  EXPECT_EQ(read_file(dir.path() / "new"), "abc");
  auto absent = open_regular_file(dir.path() / "absent", O_WRONLY);
  EXPECT_EQ(absent ? 0 : absent.error(), ENOENT);
}

TEST(ReadFileText, ReadsWithinItsBoundAndRefusesEverythingElseAtOnce) {
  TempDir dir;
  write_file(dir.path() / "small", "twelve bytes");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // A sparse file of 20 GiB: refused from its size, never read.
  {
    UniqueFd big(::open((dir.path() / "sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(big.valid());
    ASSERT_EQ(::ftruncate(big.get(), off_t{20} << 30), 0);
  }
  const auto path_of = [&](const char* name) { return (dir.path() / name).string(); };
  const struct {
    const char* name;
    std::size_t cap;
    int error;             // 0: read
    std::string sentence;  // the error's message
  } cases[] = {
      {"small", 12, 0, ""},
      {"small", 11, EFBIG,
       fmt::format("cannot read {}: it is larger than 11 bytes, the most this file may hold",
                   path_of("small"))},
      {"sparse", std::size_t{4} << 20, EFBIG,
       fmt::format("cannot read {}: it is larger than 4 MiB, the most this file may hold",
                   path_of("sparse"))},
      {"pipe", 1024, ENODEV,
       fmt::format("cannot open {}: it is not a regular file (a pipe, a device or a socket)",
                   path_of("pipe"))},
      {"none", 1024, ENOENT,
       fmt::format("cannot open {}: No such file or directory", path_of("none"))},
  };
  for (const auto& c : cases) {
    auto text = read_file_text(dir.path() / c.name, c.cap);
    EXPECT_EQ(text ? 0 : text.error().sys_errno, c.error) << c.name << " " << c.cap;
    if (text) EXPECT_EQ(*text, "twelve bytes");
    if (!text) EXPECT_EQ(text.error().message, c.sentence);
  }
  // A file whose size says nothing (as those of /proc) is bounded by what is read.
  auto status = read_file_text("/proc/self/status", 16);
  EXPECT_EQ(status ? 0 : status.error().sys_errno, EFBIG);
  EXPECT_TRUE(read_file_text("/proc/self/status", std::size_t{1} << 20).has_value());
  // The head of a file is read up to its bound; a pipe is refused as above.
  EXPECT_EQ(read_file_head(dir.path() / "sparse", 4).value_or("x"), std::string(4, '\0'));
  auto head = read_file_head(dir.path() / "pipe", 4);
  EXPECT_EQ(head ? 0 : head.error().sys_errno, ENODEV);
}

TEST(Directories, ConfigAndDataDirectoryRules) {
  struct Case {
    std::vector<EnvPair> env;
    std::optional<std::string> config, data;
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/c"}, {"XDG_DATA_HOME", "/x/d"}, {"HOME", "/home/u"}},
       "/x/c/vexmoor",
       "/x/d/vexmoor"},
      {{{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.config/vexmoor",
       "/home/u/.local/share/vexmoor"},
      {{{"HOME", ""}}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    PairListEnv env(c.env);
    auto conf = config_dir(env);
    auto data = data_dir(env);
    EXPECT_EQ(conf ? std::optional<std::string>(conf->string()) : std::nullopt, c.config);
    EXPECT_EQ(data ? std::optional<std::string>(data->string()) : std::nullopt, c.data);
  }
  // The process form follows the temporary home.
  vx::test::TempHome home;
  EXPECT_EQ(config_dir(), home.config_dir());
  EXPECT_EQ(data_dir(), home.data_dir());
}

TEST(Directories, ProjectKeysAndScopes) {
  EXPECT_EQ(project_key(""), "cbf29ce484222325");
  EXPECT_EQ(project_key("/a"), "07d66707b49cd92d");
  EXPECT_EQ(sessions_dir("/d", "/a"), fs::path("/d/sessions/07d66707b49cd92d"));
  EXPECT_EQ(project_memory_dir("/d", "/a"), fs::path("/d/sessions/07d66707b49cd92d/memory"));
  EXPECT_EQ(code_index_dir("/d", "/a"), fs::path("/d/index/07d66707b49cd92d"));

  EXPECT_EQ(parse_memory_scope(" global "), MemoryScope::Global);
  EXPECT_EQ(parse_memory_scope("project"), MemoryScope::Project);
  EXPECT_EQ(parse_memory_scope("Global"), MemoryScope::None);
  EXPECT_EQ(parse_memory_scope(""), MemoryScope::None);

  EXPECT_EQ(current_dir_or_dot(), fs::current_path().string());
}

TEST(FileLocks, DirectoryLockWaitsThenNamesTheFile) {
  TempDir dir;
  auto held = open_lock_file(dir.path(), "settings.toml", std::chrono::seconds(0));
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->locked());
  EXPECT_EQ(::fcntl(held->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // A second open file description conflicts even inside one process.
  FakeClock clock;
  const MonoTime start = clock.mono_now();
  auto busy = open_lock_file(dir.path(), "settings.toml", std::chrono::seconds(2), clock);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, FileErrorKind::Busy);
  EXPECT_EQ(busy.error().message, "settings.toml is being written by another vexmoor: try again");
  // It waited exactly the two seconds, never past the deadline.
  EXPECT_EQ(clock.mono_now() - start, std::chrono::seconds(2));

  held->release();
  auto again = open_lock_file(dir.path(), "settings.toml", std::chrono::seconds(0));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->locked());

  auto missing = open_lock_file(dir.path() / "none", "x", std::chrono::seconds(0));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys_errno, ENOENT);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::platform

namespace vx::platform {
namespace VX_UNITY_ID {

// A mapped file cut shorter by another program: a read past its new end
// gives zeros and marks the mapping cut, where it would end the process. Run
// in a child, so that a fault that is not caught fails the test rather than
// ending the test program.
TEST(MappedFileGuard, AFileCutShortReadsAsZerosAndSaysSo) {
  TempDir dir;
  const fs::path path = dir.path() / "mapped.bin";
  write_file(path, std::string(3 * 4096, 'x'));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto map = MappedFile::map(fd, 3 * 4096);
    if (!map || map->cut() || map->bytes()[2 * 4096] != 'x') ::_exit(10);
    if (::truncate(path.c_str(), 4096) != 0) ::_exit(11);
    const std::string_view bytes = map->bytes();
    if (bytes[100] != 'x') ::_exit(12);
    if (bytes[2 * 4096 + 5] != '\0' || !map->cut()) ::_exit(13);
    auto other = MappedFile::map(fd, 4096);
    if (!other || other->cut()) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::platform
