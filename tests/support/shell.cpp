#include "shell.h"

#include <sys/wait.h>

#include <cstdio>

namespace tarvix::test {

ShellResult shell(const std::string& command) {
    ShellResult r;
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

}  // namespace tarvix::test
