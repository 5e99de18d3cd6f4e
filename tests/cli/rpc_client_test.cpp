// `vexmoor --rpc` driven by a real JSON-RPC 2.0 client from npm. Skipped when
// node or the package cannot be had (no npm registry).
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vx::cli {
namespace {

TEST(RpcClient, RealClientCallsSessionMethods) {
  test::TempHome home;
  test::TempDir dir;
  const std::string d = dir.path().string();
  if (test::run_command("command -v node >/dev/null && cd '" + d +
                        "' && timeout 60 npm install json-rpc-2.0 --no-audit --no-fund "
                        "--silent >/dev/null 2>&1")
          .status != 0)
    GTEST_SKIP() << "node or the json-rpc-2.0 package is not available";
  const auto r = test::run_command("cd '" + d + "' && NODE_PATH='" + d +
                                   "/node_modules' timeout 30 node '" VX_SOURCE_DIR
                                   "/tests/fixtures/rpc_client.js' '" +
                                   test::program_path() +
                                   "' --provider deepseek --no-session --replay '" VX_SOURCE_DIR
                                   "/examples/demo.replay' --rpc 2>&1");
  EXPECT_NE(r.out.find(R"("mode":{"mode":"auto"})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("history":{"messages":[]})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("reset":{"ok":true})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("unknown":{"code":-32601,"message":"no such method `session.stop`"})"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("read")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit 0"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vx::cli
