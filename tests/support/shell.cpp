/*
 * Runs command lines through popen and turns their status and output into test results. The tool
 * checks build on shell(), so they search the same extended PATH as the commands the tests run.
 */
#include "shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvix::test {

ShellResult shell(const std::string& command) {
    ShellResult r;
    // If popen fails, status keeps its -1 and callers see a failed command.
    FILE* p = popen(("export PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool have_tool(const std::string& name) {
    return shell("command -v " + name).status == 0;
}

std::string missing_tools(std::initializer_list<const char*> names) {
    std::string missing;
    for (const char* name : names) {
        if (have_tool(name))
            continue;
        if (!missing.empty())
            missing += ' ';
        missing += name;
    }
    return missing;
}

bool judges_required() {
    const char* value = std::getenv("TARVIX_REQUIRE_JUDGES");
    // Unset, empty and "0" mean no; any other value, even "no", means yes.
    return value != nullptr && value[0] != 0 && std::strcmp(value, "0") != 0;
}

// Unlike shell(), this leaves PATH alone and drops the exit status, so a failed command may just
// look like empty output.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

std::string must(const std::string& command) {
    const ShellResult r = shell(command);
    // The failure is not fatal: the caller goes on with whatever output there was.
    if (r.status != 0)
        ADD_FAILURE() << "failed: " << command << "\n" << r.output;
    return r.output;
}

bool judge_present(const char* name) {
    if (missing_tools({name}).empty())
        return true;
    if (judges_required())
        ADD_FAILURE() << "judge missing: " << name;
    return false;
}

}  // namespace tarvix::test
