// The manual page and the install step: the page renders without a warning
// and names every host option that --help names, and `cmake --install` puts
// the program and the page, and nothing else, under the prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "files.h"
#include "harness.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;

const std::string kManPage = std::string(TARVIX_SOURCE_DIR) + "/tarvix.1";

// The page as man shows it on an 80-column terminal, plain text; the warnings
// of the formatter go to a file of their own.
ShellResult render(const std::string& page, const std::string& warnings_file) {
    const std::string command = have_tool("man")
                                    ? "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l '" + page + "'"
                                    : "groff -man -ww -Tutf8 -P-c '" + page + "'";
    // The braces keep the warnings apart from the page, which shell() merges
    // with standard error.
    return shell("{ " + command + " 2>'" + warnings_file + "'; }");
}

TEST(ManPage, RendersWithoutWarningsAndNamesEveryHostOption) {
    TARVIX_NEED_TOOLS("man");
    TempDir dir;
    const ShellResult shown = render(kManPage, dir.file("warnings"));
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(read_file(dir.file("warnings")), "");
    for (const char* section : {"SYNOPSIS", "HOST OPTIONS", "PROGRAM OPTIONS", "LISTING", "DIALOGUE KEYS",
                                "EXIT STATUS", "EXAMPLES", "FILES", "SAFETY"}) {
        EXPECT_NE(shown.output.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }

    // Every option of the help text, so that a new option cannot go
    // undocumented, and the version the program reports.
    const RunResult help = run_tarvix({"--help"});
    ASSERT_EQ(help.code, 0);
    std::set<std::string> options;
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert(it->str());
    }
    EXPECT_GE(options.size(), 7u) << help.out;
    for (const std::string& o : options) EXPECT_NE(shown.output.find(o), std::string::npos) << o;
    const RunResult version = run_tarvix({"--version"});
    ASSERT_EQ(version.code, 0);
    EXPECT_NE(shown.output.find(version.out.substr(0, version.out.size() - 1) + " "), std::string::npos)
        << version.out;
}

TEST(Install, PutsTheProgramAndItsManualPageUnderThePrefix) {
    TempDir prefix;
    const ShellResult r = shell(std::string("'") + TARVIX_CMAKE + "' --install '" + TARVIX_BUILD_DIR +
                                "' --prefix '" + prefix.path() + "'");
    ASSERT_EQ(r.status, 0) << r.output;

    std::set<std::string> installed;
    for (const auto& e : fs::recursive_directory_iterator(prefix.path())) {
        if (!e.is_directory())
            installed.insert(fs::relative(e.path(), prefix.path()).string());
    }
    EXPECT_EQ(installed, (std::set<std::string>{"bin/tarvix", "share/man/man1/tarvix.1"}));

    SessionOptions installed_binary;
    installed_binary.program = prefix.file("bin/tarvix");
    const RunResult version = run_tarvix({"--version"}, {}, installed_binary);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "tarvix " TARVIX_VERSION "\n");
    EXPECT_EQ(read_file(prefix.file("share/man/man1/tarvix.1")), read_file(kManPage));
    // man finds the page by name under the prefix.
    if (have_tool("man")) {
        const ShellResult found = shell("MANPATH='" + prefix.file("share/man") + "' man -w tarvix");
        EXPECT_EQ(found.status, 0) << found.output;
        EXPECT_EQ(found.output, prefix.file("share/man/man1/tarvix.1") + "\n");
    }
}

}  // namespace
}  // namespace tarvix::test
