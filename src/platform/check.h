// Invariant checks and error propagation shared by every module.
#pragma once

#include <expected>

namespace vx::platform {
// Ends the process with a report naming the broken invariant; never returns.
[[noreturn]] void assert_failed(const char* expr, const char* file, int line, const char* msg);
}  // namespace vx::platform

// A broken internal invariant ends the process; it is never a silent wrong result.
#define VX_ASSERT(cond, ...)                                                         \
  do {                                                                               \
    if (!(cond)) ::vx::platform::assert_failed(#cond, __FILE__, __LINE__, "" __VA_ARGS__); \
  } while (0)

// Propagates the error of an std::expected out of the enclosing function, which
// must return an std::expected with the same error type; yields the value.
#define VX_TRY(expr)                                                  \
  ({                                                                  \
    auto&& vx_try_result_ = (expr);                                   \
    if (!vx_try_result_) return std::unexpected(std::move(vx_try_result_).error()); \
    std::move(vx_try_result_).value();                                \
  })

// The same for an std::expected<void, E>.
#define VX_TRY_VOID(expr)                                             \
  do {                                                                \
    auto&& vx_try_result_ = (expr);                                   \
    if (!vx_try_result_) return std::unexpected(std::move(vx_try_result_).error()); \
  } while (0)
