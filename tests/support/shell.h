// Runs the real FAT tools (mkfs.fat, fsck.fat, mtools) that judge the tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace tarvix::test {

struct ShellResult {
    int status = -1;     // the exit status, -1 when the command did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs command with /bin/sh.
ShellResult shell(const std::string& command);

// Whether a tool is on the PATH (the sbin directories included, where
// dosfstools installs).
bool have_tool(const std::string& name);

// The tools of names that are not on the PATH, separated by blanks ("" when
// every one is there).
std::string missing_tools(std::initializer_list<const char*> names);

// Whether a test whose judge is missing must fail instead of being skipped:
// set TARVIX_REQUIRE_JUDGES=1 (test.sh and CI do), so that a run cannot pass
// without the tools that judge it.
bool judges_required();

// The standard output of a command (its standard error is not captured).
std::string command_output(const std::string& command);

// The output of a command that must succeed; a failure fails the test.
std::string must(const std::string& command);

// For a check inside a test that goes on without it: true when the tool is on
// the PATH; otherwise false, and the test fails when judges are required.
bool judge_present(const char* name);

// Skips the test (or, when judges are required, fails it) unless every tool
// named is on the PATH. Use it in a test body or in SetUp.
#define TARVIX_NEED_TOOLS(...)                                                            \
    do {                                                                                  \
        const std::string tarvix_missing_ = ::tarvix::test::missing_tools({__VA_ARGS__}); \
        if (!tarvix_missing_.empty()) {                                                   \
            if (::tarvix::test::judges_required())                                        \
                FAIL() << "judge missing: " << tarvix_missing_;                           \
            GTEST_SKIP() << "judge missing: " << tarvix_missing_;                         \
        }                                                                                 \
    } while (0)

}  // namespace tarvix::test
