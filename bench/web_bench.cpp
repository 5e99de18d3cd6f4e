// The web tools' readers against the programs people would reach for, and the
// resolver's answer to a cancel:
// - html_to_text against Debian's html2text on the same pages (goals: at least
//   10x faster, and at least 100 MB/s);
// - parse_web_json of a search answer just under 4 MiB against python's
//   json.loads (goal: at most 2x its time);
// - a lookup that never gets an answer (a resolver that swallows every query,
//   in a network namespace of the benchmark's own), cancelled: the caller is
//   back within 100 ms of the cancel.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/web/client.h"
#include "core/web/html_text.h"
#include "core/web/web_json.h"

namespace {

using namespace vx::core::web;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A news-like page of about `bytes`: navigation, a script and a style, headed
// sections of paragraphs with links and entities, lists, a table and a footer.
std::string page(size_t bytes, int seed) {
  std::string h = fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Page {} &amp; more</title>"
      "<style>body{{font:14px sans-serif}} .x{{color:red}}</style>"
      "<script>var a = '<p>not text</p>'; for (var i = 0; i < 10; i++) {{}}</script></head><body>"
      "<nav><a href=\"/\">Home</a> <a href=\"/news\">News</a></nav><main>",
      seed);
  for (int s = 0; h.size() < bytes; ++s) {
    h += fmt::format("<h2 id=\"s{0}\">Section {0} of page {1}</h2>", s, seed);
    for (int p = 0; p < 4; ++p)
      h += fmt::format(
          "<p>Paragraph {} tells of <b>caf&eacute;s</b>, &quot;quotes&quot; and &#8212; dashes, "
          "with <a href=\"/story/{}-{}\">a link to the story</a> and <em>some</em> more words "
          "that wrap across\n   lines   of the source.</p>",
          p, s, p);
    h += "<ul><li>first point</li><li>second <a href=\"https://other.example/x\">elsewhere</a>"
         "</li><li>third</li></ul>";
    h += "<table><tr><th>Name</th><th>Value</th></tr><tr><td>alpha</td><td>1</td></tr>"
         "<tr><td>beta</td><td>2</td></tr></table>";
    h += "<pre>code line one\n  indented line two</pre>";
  }
  h += "</main><footer>Copyright &copy; nobody</footer></body></html>";
  return h;
}

void BM_HtmlToTextAgainstHtml2text(benchmark::State& state) {
  if (std::system("command -v html2text >/dev/null") != 0) {
    state.SkipWithError("html2text is missing: scripts/setup installs it");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("vx-html-bench-{}", ::getpid());
  fs::create_directories(dir);
  std::vector<std::string> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(page(2u << 20, i));
    write_file(dir / fmt::format("{}.html", i), pages.back());
  }
  size_t bytes = 0;
  for (auto& p : pages) bytes += p.size();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    for (auto& p : pages) {
      auto r = html_to_text(p, "https://news.example/today");
      if (!r) {
        state.SkipWithError("a page did not convert");
        return;
      }
      benchmark::DoNotOptimize(r->text.data());
    }
    const double once = std::chrono::duration<double>(Clock::now() - t).count();
    ours += once;
    state.SetIterationTime(once);
    t = Clock::now();
    for (int i = 0; i < 3; ++i)
      if (std::system(fmt::format("html2text -utf8 '{}' >/dev/null",
                                  (dir / fmt::format("{}.html", i)).string())
                          .c_str()) != 0) {
        state.SkipWithError("html2text failed");
        return;
      }
    theirs += std::chrono::duration<double>(Clock::now() - t).count();
  }
  fs::remove_all(dir);
  const double mb = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["ours_MBps"] = mb / ours;     // goal >= 100
  state.counters["times_html2text"] = theirs / ours;  // goal >= 10
}
BENCHMARK(BM_HtmlToTextAgainstHtml2text)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A search service's answer: hits with titles, addresses, long snippets, numbers and
// escapes, just under the reader's limits of 4 MiB and 100,000 values (13 a hit).
std::string search_answer() {
  const std::string words(400, 'w');
  std::string j = R"({"type":"search","query":{"original":"q"},"web":{"results":[)";
  for (int i = 0; i < 7600; ++i) {
    std::string hit = fmt::format(
        R"({{"title":"Result {0} \u2014 \"quoted\"","url":"https://site{0}.example/path?q={0}",)"
        R"("description":"Snippet {0} with a tab\tand a line\nbreak: {3}","age":"2025-01-{1:02}",)"
        R"("score":{2},"rank":{0},"family_friendly":true,"extra":null,"tags":["a","b","c"]}})",
        i, i % 28 + 1, 0.5 + i * 0.001, words);
    if (j.size() + hit.size() + 8 > kWebJsonBytes) break;
    if (i) j += ',';
    j += hit;
  }
  return j + "]}}";
}

void BM_WebJsonAgainstPython(benchmark::State& state) {
  const std::string text = search_answer();
  const fs::path file = fs::temp_directory_path() / fmt::format("vx-json-bench-{}", ::getpid());
  write_file(file, text);
  const fs::path out = file.string() + ".out";
  const int rc = std::system(fmt::format(
      "python3 -c 'import json,sys,time; t=open(sys.argv[1]).read(); json.loads(t); "
      "n=20; s=time.perf_counter()\nfor _ in range(n): json.loads(t)\n"
      "print((time.perf_counter()-s)/n)' '{}' > '{}'",
      file.string(), out.string()).c_str());
  const std::string python = read_file(out);
  fs::remove(file);
  fs::remove(out);
  if (rc != 0 || python.empty()) {
    state.SkipWithError("python3 did not run");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    auto v = parse_web_json(text);
    const double once = std::chrono::duration<double>(Clock::now() - t).count();
    if (!v) {
      state.SkipWithError("the answer did not parse");
      return;
    }
    total += once;
    state.SetIterationTime(once);
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["ours_ms"] = mean * 1000;
  state.counters["python_ms"] = std::stod(python) * 1000;
  state.counters["of_python"] = mean / std::stod(python);  // goal <= 2
}
BENCHMARK(BM_WebJsonAgainstPython)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// In a child of its own: new user, mount and network namespaces; `lo` up; a UDP
// socket on 127.0.0.1:53 that reads nothing; /etc/resolv.conf and /etc/hosts
// replaced so every name goes to it. Then a lookup, cancelled after 300 ms.
// Writes the milliseconds from cancel to return to `report`, or -1.
[[noreturn]] void hung_lookup_child(int report, const fs::path& dir) {
  auto fail = [&] {
    double no = -1;
    (void)!::write(report, &no, sizeof no);
    ::_exit(1);
  };
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) fail();
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail();
  write_file(dir / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  write_file(dir / "hosts", "127.0.0.1 localhost\n");
  if (::mount((dir / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount((dir / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
    fail();
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) fail();
  ifr.ifr_flags |= IFF_UP;
  if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) fail();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail();
  vx::platform::CancelFlag cancel;
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelled_at = Clock::now();
    cancel.set();
  });
  auto r = resolve_web_host("never.example", 443, &cancel, Clock::now() + std::chrono::seconds(20));
  const auto back = Clock::now();
  canceller.join();
  double ms = r ? -1 : std::chrono::duration<double, std::milli>(back - cancelled_at).count();
  (void)!::write(report, &ms, sizeof ms);
  ::_exit(0);  // the resolver thread is still waiting for its answer
}

void BM_CancelInAHungLookup(benchmark::State& state) {
  double worst = 0;
  for (auto _ : state) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("vx-dns-bench-{}", ::getpid());
    fs::create_directories(dir);
    int p[2];
    if (::pipe(p) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(p[0]);
      hung_lookup_child(p[1], dir);
    }
    ::close(p[1]);
    double ms = -1;
    const bool got = ::read(p[0], &ms, sizeof ms) == sizeof ms;
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
    if (!got || ms < 0) {
      state.SkipWithError("no namespace for the dead resolver, or the lookup was not cancelled");
      return;
    }
    state.SetIterationTime(ms / 1000);
    worst = std::max(worst, ms);
  }
  state.counters["worst_ms"] = worst;  // goal <= 100
}
BENCHMARK(BM_CancelInAHungLookup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
