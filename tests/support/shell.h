// Runs the real FAT tools (mkfs.fat, fsck.fat, mtools) that judge the tests.
#pragma once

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

}  // namespace tarvix::test
