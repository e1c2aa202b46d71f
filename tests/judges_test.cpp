// The outside judges (mkfs.fat, fsck.fat, mtools, tmux): a test that needs one
// is skipped where it is missing, except where judges are required (test.sh
// and CI), where a missing judge fails the run.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "shell.h"

namespace tarvix::test {
namespace {

// Sets TARVIX_REQUIRE_JUDGES for one scope and puts the old value back.
class RequireJudges {
  public:
    explicit RequireJudges(const char* value) {
        if (const char* old = getenv("TARVIX_REQUIRE_JUDGES"))
            old_ = old;
        if (value != nullptr)
            setenv("TARVIX_REQUIRE_JUDGES", value, 1);
        else
            unsetenv("TARVIX_REQUIRE_JUDGES");
    }
    ~RequireJudges() {
        if (old_)
            setenv("TARVIX_REQUIRE_JUDGES", old_->c_str(), 1);
        else
            unsetenv("TARVIX_REQUIRE_JUDGES");
    }

  private:
    std::optional<std::string> old_;
};

void needs_a_missing_judge() {
    TARVIX_NEED_TOOLS("sh", "tarvix-no-such-judge");
}

TEST(Judges, MissingJudgeFailsTheTestWhenJudgesAreRequired) {
    RequireJudges on("1");
    EXPECT_FATAL_FAILURE(needs_a_missing_judge(), "judge missing: tarvix-no-such-judge");
}

TEST(Judges, OnlyASetNonZeroValueRequiresThem) {
    struct Case {
        const char* value;
        bool required;
    };
    for (const Case c :
         {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"1", true}, Case{"yes", true}}) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        RequireJudges set(c.value);
        EXPECT_EQ(judges_required(), c.required);
    }
    EXPECT_EQ(missing_tools({"sh", "tarvix-no-such-judge", "tarvix-no-such-tool"}),
              "tarvix-no-such-judge tarvix-no-such-tool");
}

}  // namespace
}  // namespace tarvix::test
