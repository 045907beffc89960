// The Yes/No/Quit question end to end, asked by a default run before it
// extracts: answers through a pipe, a raw and a canonical terminal, the end
// of input, and breaks while the question waits.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/read_fixtures.h"

namespace readtest {
namespace {

const std::string kQuestion = "Continue extraction? ";
const std::string kReprompt = "Yes, No, or Quit? ";

class Console : public ReadTest {
protected:
    void SetUp() override { make(archive_of({stored("A.TXT", "alpha")})); }
    bool extracted() const { return std::filesystem::exists(path("A.TXT")); }
    // What the run printed after the question.
    std::string after_question(const Result &r) const {
        size_t at = r.out.find(kQuestion);
        return at == std::string::npos ? "<no question>" : r.out.substr(at + kQuestion.size());
    }
};

TEST_F(Console, AnswersThroughAPipe) {
    // ended: the input ran out, which answers No after a line end.
    enum Outcome { yes, no, quit, ended };
    struct Case {
        std::string input;
        int reprompts;
        Outcome outcome;
    };
    const std::string blanks39(39, ' ');
    const Case cases[] = {
        {"y\n", 0, yes},         {"Ye\n", 0, yes},          {"YES\n", 0, yes},
        {"yes\n", 0, yes},       {"   y\n", 0, yes},        {"y", 0, yes},
        {"n\n", 0, no},          {"No\n", 0, no},
        {"q\n", 0, quit},        {"qu\n", 0, quit},         {"QUI\n", 0, quit},
        {"quit\n", 0, quit},
        {"\ty\n", 1, ended},        {"yes \n", 1, ended},         {"yess\n", 1, ended},
        {"yesterday\n", 1, ended},  {"nope\n", 1, ended},         {"ok\n", 1, ended},
        {"\n", 1, ended},           {blanks39 + "y\n", 1, ended},
        // Typed ahead: the second line answers the re-prompt.
        {"nope\ny\n", 1, yes},   {"\n\nquit\n", 2, quit},   {"x\n" + blanks39 + "yy\nn\n", 2, no},
        {"", 0, ended},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("input [" + c.input + "]");
        std::filesystem::remove(path("A.TXT"));
        Result r = run_sfx({}, Via::zup_open, c.input);
        std::string after = after_question(r);
        std::string prompts;
        for (int i = 0; i < c.reprompts; i++) prompts += kReprompt;
        ASSERT_EQ(after.substr(0, prompts.size()), prompts) << r.summary();
        std::string rest = after.substr(prompts.size());
        switch (c.outcome) {
        case yes:
            EXPECT_EQ(r.exit_code, 0) << r.summary();
            EXPECT_TRUE(extracted());
            EXPECT_NE(rest.find("     1 file(s)\n"), std::string::npos) << r.summary();
            break;
        case no:
        case quit:
        case ended:
            EXPECT_EQ(r.exit_code, 1) << r.summary();
            EXPECT_FALSE(extracted());
            EXPECT_EQ(rest, c.outcome == ended ? "\n" : "") << r.summary();
            break;
        }
    }
}

TEST_F(Console, RawTerminalIsRefusedUnlessYesIsGiven) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "wine gives a Windows program no POSIX terminal modes";
    harness::Command raw = sfx(sfx_path(), {});
    raw.stdin_kind = harness::Stdin::pty_raw;
    raw.input = "y\n";
    Result r = harness::run(raw);
    EXPECT_EQ(after_question(r), fatal("Can't accept input in RAW mode.  Try /y switch.")) << r.summary();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(extracted());

    harness::Command canonical = raw;
    canonical.stdin_kind = harness::Stdin::pty_canonical;
    r = harness::run(canonical);
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(extracted());

    // With y nothing is asked, so a raw terminal is never refused, not even
    // when the file exists already.
    harness::Command yes = raw;
    yes.args.push_back("-y");
    r = harness::run(yes);
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_EQ(r.out.find("RAW"), std::string::npos);
}

TEST_F(Console, BreakWhileTheQuestionWaits) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "wine turns no POSIX signal into a console break";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        harness::Command c = sfx(sfx_path(), {});
        c.hold_input = true;
        c.signal_after = kQuestion;
        c.signal = sig;
        Result r = harness::run(c);
        EXPECT_TRUE(r.signal_sent);
        EXPECT_EQ(after_question(r), "\nBreak signaled!\n") << r.summary();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_FALSE(extracted());
    }
}

}  // namespace
}  // namespace readtest
