// What a skipped test means. Outside CI a skip stays a skip. Under CI=true a skip is a
// missing install step (a peer the set-up should have put there) and fails the test program,
// unless it is about the machine itself: its kernel, its devices, its mounts or its ptrace
// rights, which no package can change. Such a skip says so with kMachineSkipMark at the start
// of its message (VX_SKIP_FOR_MACHINE); every test program's main (test_main.cpp) applies this.
#pragma once

#include <gtest/gtest.h>

namespace vx::test {

// Starts the message of a skip that no install step can cure.
inline constexpr char kMachineSkipMark[] = "[machine] ";

// Watches every test of the program for skips. Registered once, before the tests run.
void install_skip_policy();

// The program's exit status: gtest's own, or 1 when CI=true and a test skipped for anything
// but the machine. Prints the skips that decided it as the program's last lines.
int skip_policy_exit_status(int gtest_status);

}  // namespace vx::test

// Skips the current test for a reason of this machine, never for a missing program or
// package: `VX_SKIP_FOR_MACHINE() << "this kernel has no Landlock";`.
#define VX_SKIP_FOR_MACHINE() GTEST_SKIP() << ::vx::test::kMachineSkipMark
