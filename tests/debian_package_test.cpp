// The Debian package, built by cpack from this build directory: its name and
// control fields, its files, lintian's verdict, and an install into a scratch
// dpkg root and the removal that leaves nothing behind. Beside it the bash
// completion of the host options, sourced by bash, and the Japanese manual
// page, rendered by man.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "harness.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;

const std::string kSource = TARVIX_SOURCE_DIR;
const std::string kCompletion = kSource + "/packaging/tarvix.bash-completion";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A page as man shows it, with the formatter's warnings; both must be clean.
void expect_renders_cleanly(const std::string& page, const std::string& warnings_file) {
    const ShellResult shown = shell("{ LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l " + quoted(page) +
                                    " 2>" + quoted(warnings_file) + "; }");
    EXPECT_EQ(shown.status, 0) << page << "\n" << shown.output;
    EXPECT_EQ(read_file(warnings_file), "") << page;
    EXPECT_NE(shown.output.find("TARVIX(1)"), std::string::npos) << page;
}

std::set<std::string> help_options() {
    const RunResult help = run_tarvix({"--help"});
    EXPECT_EQ(help.code, 0);
    std::set<std::string> options;
    const std::regex option(R"(--[a-z][a-z0-9-]*)");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert(it->str());
    }
    return options;
}

std::vector<std::string> lines_in_order(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// The lines of a text, in sorted order.
std::set<std::string> lines(const std::string& text) {
    const std::vector<std::string> in_order = lines_in_order(text);
    return std::set<std::string>(in_order.begin(), in_order.end());
}

// The shape of a page: how many sections and tagged paragraphs it has, and
// the text of its examples, which a translation keeps as they are.
struct PageShape {
    int sections = 0;
    int tagged = 0;
    std::string examples;
    bool operator==(const PageShape&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PageShape& p) {
    return os << p.sections << " sections, " << p.tagged << " tagged paragraphs, examples:\n" << p.examples;
}

PageShape shape_of(const std::string& page) {
    PageShape shape;
    bool in_example = false;
    for (const std::string& line : lines_in_order(read_file(page))) {
        if (line.rfind(".SH", 0) == 0)
            ++shape.sections;
        if (line.rfind(".TP", 0) == 0)
            ++shape.tagged;
        if (line == ".EE")
            in_example = false;
        if (in_example)
            shape.examples += line + "\n";
        if (line == ".EX")
            in_example = true;
    }
    return shape;
}

TEST(JapaneseManPage, RendersWithoutWarningsAndNamesEveryHostOption) {
    TARVIX_NEED_TOOLS("man");
    TempDir dir;
    const std::string page = kSource + "/packaging/tarvix.ja.1";
    expect_renders_cleanly(page, dir.file("warnings"));
    const ShellResult shown = shell("LC_ALL=C.UTF-8 MANWIDTH=80 man -l " + quoted(page) + " 2>/dev/null");
    for (const char* section : {"名前", "書式", "ホストオプション", "終了ステータス", "例"})
        EXPECT_NE(shown.output.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    for (const std::string& o : help_options()) EXPECT_NE(shown.output.find(o), std::string::npos) << o;
    EXPECT_NE(shown.output.find("tarvix " TARVIX_VERSION " "), std::string::npos);
    // A translation that follows the English page: an entry added there and
    // not here shows as a difference.
    EXPECT_EQ(shape_of(page), shape_of(kSource + "/tarvix.1"));
}

// Completion as bash runs it: the line up to the cursor in COMP_LINE, the
// function the file registers, and COMPREPLY printed one per line.
std::string complete(const std::string& cwd, const std::string& line) {
    const std::string script = "cd " + quoted(cwd) + " && source " + quoted(kCompletion) +
                               " && COMP_LINE=" + quoted(line) + " && COMP_POINT=${#COMP_LINE}" +
                               " && COMP_WORDBREAKS=$' \\t\\n\"\\'><=;|&(:' && _tarvix" +
                               " && for c in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$c\"; done";
    const ShellResult r = shell("bash -c " + quoted(script));
    EXPECT_EQ(r.status, 0) << line << "\n" << r.output;
    return r.output;
}

TEST(BashCompletion, CompletesHostOptionsTheirValuesAndTheirPaths) {
    TARVIX_NEED_TOOLS("bash");
    TempDir dir;
    fs::create_directories(dir.file("imgs/sub dir"));
    write_file(dir.file("imgs/floppy.img"), "");
    write_file(dir.file("imgs/flat.hdi"), "");
    write_file(dir.file("journal.tvj"), "");

    const ShellResult registered =
        shell("bash -c " + quoted("source " + quoted(kCompletion) + " && complete -p tarvix"));
    EXPECT_EQ(registered.output, "complete -F _tarvix tarvix\n");

    struct Case {
        const char* line;
        const char* expected;  // COMPREPLY, one per line
    };
    // Candidates are what replaces the text after the last '=' or ':' of the
    // word, as bash splits it.
    const Case cases[] = {
        {"tarvix --dr", "--drive=\n--dry-run\n"},
        {"tarvix --undo-l", "--undo-list\n"},
        {"tarvix --drive A=imgs/fl", "imgs/flat.hdi\nimgs/floppy.img\n"},
        {"tarvix --drive=b=imgs/s", "imgs/sub\\ dir/\n"},  // typed back escaped, as the shell reads it
        {"tarvix --drive A=imgs/sub\\ d", "imgs/sub\\ dir/\n"},
        {"tarvix --drive A=imgs/floppy.img --con", "--console=\n"},
        {"tarvix --console=u", "utf-8\n"},
        {"tarvix --console ", "auto\ncp932\nutf-8\n"},
        {"tarvix --scheme=", "pc98\nmbr\n"},
        {"tarvix --messages e", "en\n"},
        {"tarvix --list-format=", "tsv\njson\n"},
        {"tarvix --no-l", "--no-long-names\n"},
        {"tarvix --undo-dir im", "imgs/\n"},
        {"tarvix --to=im", "imgs/\n"},
        {"tarvix --undo jo", "journal.tvj\n"},
        {"tarvix --cd A:", ""},  // a DOS directory: nothing on this machine to offer
        {"tarvix -- -", "-v\n-vp\n-s\n-sp\n-m\n"},
        {"tarvix --drive A=imgs/floppy.img -v --", ""},  // the program's arguments have started
        {"tarvix --drive A=imgs/floppy.img 'A:\\' --", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(lines(complete(dir.path(), c.line)), lines(c.expected)) << c.line;

    // Every option of the help text is offered, so that a new option cannot
    // be left out of the completion.
    const std::string all = complete(dir.path(), "tarvix --");
    for (const std::string& o : help_options()) {
        const bool offered =
            all.find(o + "\n") != std::string::npos || all.find(o + "=\n") != std::string::npos;
        EXPECT_TRUE(offered) << o << " is not completed:\n" << all;
    }
}

// The files of a package, as dpkg-deb lists them, without the directories.
std::set<std::string> package_files(const std::string& deb) {
    std::set<std::string> files;
    for (const std::string& line : lines(must("dpkg-deb --fsys-tarfile " + quoted(deb) + " | tar -t"))) {
        if (!line.empty() && line.back() != '/')
            files.insert(line);
    }
    return files;
}

TEST(DebianPackage, BuildsPassesLintianInstallsAndRemovesCleanly) {
    TARVIX_NEED_TOOLS("cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "lintian", "man", "bash", "gzip");
    TempDir out;
    const ShellResult built =
        shell("cpack -G DEB --config " + quoted(std::string(TARVIX_BUILD_DIR) + "/CPackConfig.cmake") +
              " -B " + quoted(out.file("pkg")));
    ASSERT_EQ(built.status, 0) << built.output;

    const std::string arch = must("dpkg --print-architecture");
    const std::string deb =
        out.file("pkg/tarvix_" TARVIX_VERSION "_" + arch.substr(0, arch.size() - 1) + ".deb");
    ASSERT_TRUE(fs::exists(deb)) << built.output;

    auto field = [&](const std::string& name) { return must("dpkg-deb -f " + quoted(deb) + " " + name); };
    EXPECT_EQ(field("Package"), "tarvix\n");
    EXPECT_EQ(field("Version"), TARVIX_VERSION "\n");
    EXPECT_EQ(field("Architecture"), arch);
    // Found by dpkg-shlibdeps from the program: the C library at least.
    EXPECT_NE(field("Depends").find("libc6 (>= "), std::string::npos) << field("Depends");
    const std::string summary = "bring deleted files back on FAT12, FAT16 and FAT32 disks, in place\n ";
    EXPECT_EQ(field("Description").substr(0, summary.size()), summary);

    EXPECT_EQ(package_files(deb), (std::set<std::string>{
                                      "./usr/bin/tarvix",
                                      "./usr/share/bash-completion/completions/tarvix",
                                      "./usr/share/doc/tarvix/README.md",
                                      "./usr/share/doc/tarvix/changelog.gz",
                                      "./usr/share/doc/tarvix/copyright",
                                      "./usr/share/man/ja/man1/tarvix.1.gz",
                                      "./usr/share/man/man1/tarvix.1.gz",
                                  }));

    // No error from lintian (its warnings and notes are let pass).
    const ShellResult lint =
        shell("lintian --fail-on error " + quoted(deb) + " 2>&1 | grep -v '^running with root'");
    EXPECT_EQ(lint.output.find("E: "), std::string::npos) << lint.output;
    EXPECT_EQ(shell("lintian --fail-on error " + quoted(deb) + " >/dev/null 2>&1").status, 0) << lint.output;

    // Installed into a scratch root of its own, so that the machine's dpkg
    // database is never touched; the libraries it depends on are the
    // machine's, so their absence in that root is passed over.
    const std::string root = out.file("root");
    fs::create_directories(root + "/var/lib/dpkg/info");
    fs::create_directories(root + "/var/lib/dpkg/updates");
    write_file(root + "/var/lib/dpkg/status", "");
    const std::string dpkg = "dpkg --root=" + quoted(root) + " --log=/dev/null --force-not-root ";
    const ShellResult installed = shell(dpkg + "--force-depends -i " + quoted(deb));
    ASSERT_EQ(installed.status, 0) << installed.output;

    SessionOptions installed_binary;
    installed_binary.program = root + "/usr/bin/tarvix";
    const RunResult version = run_tarvix({"--version"}, {}, installed_binary);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "tarvix " TARVIX_VERSION "\n");

    const std::string man = root + "/usr/share/man";
    EXPECT_EQ(must("gzip -dc " + quoted(man + "/man1/tarvix.1.gz")), read_file(kSource + "/tarvix.1"));
    EXPECT_EQ(must("gzip -dc " + quoted(man + "/ja/man1/tarvix.1.gz")),
              read_file(kSource + "/packaging/tarvix.ja.1"));
    expect_renders_cleanly(man + "/man1/tarvix.1.gz", out.file("warnings"));
    expect_renders_cleanly(man + "/ja/man1/tarvix.1.gz", out.file("warnings.ja"));
    // man finds both by name, the Japanese one under a Japanese locale.
    EXPECT_EQ(must("MANPATH=" + quoted(man) + " LC_ALL=C man -w tarvix"), man + "/man1/tarvix.1.gz\n");
    EXPECT_EQ(must("MANPATH=" + quoted(man) + " LC_ALL=C LANGUAGE= LANG= man -L ja_JP.UTF-8 -w tarvix"),
              man + "/ja/man1/tarvix.1.gz\n");

    const std::string completion = root + "/usr/share/bash-completion/completions/tarvix";
    EXPECT_EQ(read_file(completion), read_file(kCompletion));
    EXPECT_EQ(shell("bash -c " + quoted("source " + quoted(completion) + " && complete -p tarvix")).output,
              "complete -F _tarvix tarvix\n");
    EXPECT_EQ(read_file(root + "/usr/share/doc/tarvix/copyright"),
              read_file(kSource + "/packaging/copyright"));
    EXPECT_EQ(must("dpkg-query --admindir=" + quoted(root + "/var/lib/dpkg") +
                   " -W -f '${Status} ${Version}' tarvix"),
              "install ok installed " TARVIX_VERSION);

    // Removed, nothing of it is left.
    const ShellResult removed = shell(dpkg + "-r tarvix");
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(root + "/usr")) << must("find " + quoted(root + "/usr"));
    EXPECT_EQ(shell("dpkg-query --admindir=" + quoted(root + "/var/lib/dpkg") + " -W tarvix").output,
              "dpkg-query: no packages found matching tarvix\n");
}

}  // namespace
}  // namespace tarvix::test
