/*
 * Checks the undo journal lines of a run against the journal files found in its undo directory.
 * The directory decides which lines must be there: with no journal, neither line may appear; with
 * one, both lines are rebuilt from its path and removed from the captured output. Failed
 * expectations are recorded without stopping the test.
 */
#include "journal_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace tarvix::test {

namespace {

// Takes the one occurrence of line out of text; false when it is not there
// exactly once.
bool take_once(std::string* text, const std::string& line) {
    const size_t at = text->find(line);
    // The second search starts one byte on, so a repeat fails the check and text stays as it was.
    if (at == std::string::npos || text->find(line, at + 1) != std::string::npos)
        return false;
    text->erase(at, line.size());
    return true;
}

}  // namespace

std::string journal_opened(const std::string& path) {
    return "tarvix: undo journal: " + path + "\n";
}

std::string journal_closing(const std::string& path) {
    return "tarvix: tarvix --undo " + path + " puts the disk back\n";
}

std::vector<std::string> journals_in(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code error;
    // With the error code given, a directory that cannot be opened yields no entries instead of
    // throwing, so a run that never made it counts as having no journal.
    for (const auto& e : std::filesystem::directory_iterator(dir, error)) {
        if (e.path().extension() == ".tvundo")
            found.push_back(e.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string take_journal_lines(RunResult* r, const std::string& undo_dir) {
    const std::vector<std::string> journals = journals_in(undo_dir);
    EXPECT_LE(journals.size(), 1u) << undo_dir;
    if (journals.empty()) {
        EXPECT_EQ(r->err.find("tarvix: undo journal"), std::string::npos) << r->err;
        EXPECT_EQ(r->err.find("tarvix --undo"), std::string::npos) << r->err;
        return "";
    }
    const std::string& journal = journals[0];
    const std::string closing = journal_closing(journal);
    // This must come before the loop below, which erases the closing line.
    EXPECT_TRUE(r->err.size() >= closing.size() &&
                r->err.compare(r->err.size() - closing.size(), closing.size(), closing) == 0)
        << r->err;
    for (std::string* stream : {&r->err, &r->both}) {
        EXPECT_TRUE(take_once(stream, journal_opened(journal))) << *stream;
        EXPECT_TRUE(take_once(stream, closing)) << *stream;
    }
    return journal;
}

}  // namespace tarvix::test
