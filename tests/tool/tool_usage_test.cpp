// Exit statuses as documented: 0 on success and for --help, 2 with the usage
// for every bad argument, 1 with the library's status in plain words for
// every disc or file-system failure.
#include <gtest/gtest.h>

#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

class ToolExitStatus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("tool-exit");
        writeFile(*scratch_ / "tree" / "readme.txt", {'x'});
        writeFile(*scratch_ / "tree" / "docs" / "a.txt", {'y'});
        make({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", (*scratch_ / "disc.iso").string(),
              (*scratch_ / "tree").string()},
             *scratch_ / "disc.log");
        writeFile(*scratch_ / "zeros.img", std::vector<uint8_t>(64 * 2048));
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string disc() { return (*scratch_ / "disc.iso").string(); }

    static ScratchDir *scratch_;
};

ScratchDir *ToolExitStatus::scratch_ = nullptr;

TEST_F(ToolExitStatus, HelpPrintsUsageAndSucceeds)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"ls", "--help"},
                                                 {"extract", "--help"}}) {
        const ToolResult r = runTool(*scratch_, args);
        EXPECT_EQ(r.status, 0) << args.front();
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
    }
}

TEST_F(ToolExitStatus, BadArgumentsExitTwoAndPrintTheUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"ls"},
        {"frobnicate", disc()},
        {"cat", disc()},
        {"extract", disc()},
        {"ls", disc(), "/", "/more"},
        {"ls", "-x", disc()},
        {"--cache", "12X", "ls", disc()},
        {"--cache", "1", "ls", disc()},
        {"--cache", "-4K", "ls", disc()},
        {"--session", "abc", "ls", disc()},
        {"--session", "-1", "ls", disc()},
    };
    for (const auto &args : cases) {
        std::string shown;
        for (const std::string &a : args)
            shown += a + " ";
        const ToolResult r = runTool(*scratch_, args);
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << shown << "\n" << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST_F(ToolExitStatus, DiscFailuresExitOneWithTheStatusInPlainWords)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const std::string zeros = (*scratch_ / "zeros.img").string();
    const std::vector<Case> cases = {
        {{"cat", disc(), "/NOPE.TXT"}, "/NOPE.TXT: no such file or directory (status 6)"},
        {{"--joliet", "cat", disc(), "/nope.txt"}, "/nope.txt: no such file or directory (status 6)"},
        {{"--joliet", "cat", disc(), "/nodir/a.txt"},
         "/nodir/a.txt: no such file or directory (Joliet names) (status 10)"},
        {{"ls", disc(), "/NOPE"}, "/NOPE: no such file or directory (status 6)"},
        {{"extract", disc(), "/NOPE", (*scratch_ / "x").string()}, "(status 6)"},
        {{"cat", disc(), "/DOCS"}, "/DOCS: is a directory"},
        {{"info", zeros}, "cannot mount: no usable volume structure on the disc (status 2)"},
        {{"--session", "30", "info", disc()}, "(status 2)"},
        {{"ls", (*scratch_ / "missing.iso").string()}, "No such file or directory"},
    };
    for (const Case &c : cases) {
        const ToolResult r = runTool(*scratch_, c.args);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
