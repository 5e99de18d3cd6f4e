// Runs the server over a list of input lines and collects what it writes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rpc/serve.h"

namespace vx::rpc::test {

inline std::vector<std::string> serve_lines(RpcRun& run, const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  size_t next = 0;
  auto streams = std::make_shared<RpcStreams>();
  streams->read_line = [&]() -> std::expected<std::optional<std::string>, StreamError> {
    if (next == lines.size()) return std::optional<std::string>();
    return std::optional<std::string>(lines[next++]);
  };
  streams->write_line = [&](std::string_view t) -> std::expected<void, StreamError> {
    out.emplace_back(t);
    return {};
  };
  EXPECT_TRUE(run_rpc_server(run, streams));
  return out;
}

}  // namespace vx::rpc::test
