#include "support/pane_mux.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/tmux_run.h"

namespace vx::test {

PaneMultiplexer::PaneMultiplexer()
    : socket_((dir_.path() / "z.sock").string()), lines_(dir_.path() / "lines") {
  const std::string script =
      "import socketserver,sys\n"
      "class H(socketserver.StreamRequestHandler):\n"
      "  def handle(self):\n"
      "    l=self.rfile.readline()\n"
      "    with open(sys.argv[2],'ab') as f: f.write(l)\n"
      "    self.wfile.write(b'{}\\n')\n"
      "socketserver.UnixStreamServer(sys.argv[1],H).serve_forever()\n";
  const CommandResult r = run_command("python3 -c " + shell_quoted(script) + " " +
                                      shell_quoted(socket_) + " " + shell_quoted(lines_.string()) +
                                      " >/dev/null 2>&1 & echo $!");
  pid_ = std::atoi(r.out.c_str());
  for (int i = 0; i < 1500 && !listening(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

PaneMultiplexer::~PaneMultiplexer() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

bool PaneMultiplexer::listening() const {
  std::error_code ec;
  return std::filesystem::exists(socket_, ec);
}

std::vector<std::string> PaneMultiplexer::wait_lines(size_t n) const {
  std::vector<std::string> out;
  for (int i = 0; i < 1500; ++i) {
    out.clear();
    const std::string text = read_file(lines_);
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(text.substr(at, nl - at));
    if (out.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out;
}

}  // namespace vx::test
