// The manual page renders without a warning, and it documents every
// command and option that `discfs --help` offers and the exit statuses;
// every command has its own --help, and --version names the version.
#include <gtest/gtest.h>

#include <regex>

#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

// DISCFS_SOURCE_DIR has to be set when the test runs, since a std::string cannot be made from a
// null pointer.
std::string manualPage() { return std::string(std::getenv("DISCFS_SOURCE_DIR")) + "/tools/discfs.1"; }

TEST(ToolManual, RendersWithoutWarningsAndDocumentsEveryCommandAndOption)
{
    ScratchDir scratch("tool-manual");
    const fs::path out = scratch / "page.txt", err = scratch / "warnings.txt";
    // -ww turns on all of groff's warnings. The -P options go to the terminal driver and switch
    // off colour, bold and underline, whose control characters would break up the words searched
    // for below.
    ASSERT_EQ(run({"groff", "-man", "-Tutf8", "-ww", "-P", "-c", "-P", "-b", "-P", "-u", manualPage()}, out, err), 0);
    // groff can warn and still exit with 0, so its stderr is checked as well.
    EXPECT_EQ(readText(err), "");
    const std::string page = readText(out);
    for (const char *section : {"NAME", "SYNOPSIS", "COMMANDS", "OPTIONS", "JSON OUTPUT", "EXIT STATUS"})
        EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;

    const ToolResult help = runTool(scratch, {"--help"});
    ASSERT_EQ(help.status, 0);
    // The patterns are named objects because a regex iterator keeps a pointer to its regex, which
    // must outlive the loop.
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it)
        EXPECT_NE(page.find(it->str()), std::string::npos) << it->str() << " is not in the manual";
    const size_t commands = help.out.find("Subcommands:");
    ASSERT_NE(commands, std::string::npos) << help.out;
    const std::regex command("\n  ([a-z]+) ");
    int seen = 0;
    // The search starts at the "Subcommands:" heading, so indented lines above it are not taken
    // for commands.
    for (auto it = std::sregex_iterator(help.out.begin() + long(commands), help.out.end(), command);
         it != std::sregex_iterator(); ++it, ++seen) {
        const std::string name = (*it)[1];
        EXPECT_NE(page.find("discfs [OPTIONS] " + name), std::string::npos) << name << " is not in the manual";
        const ToolResult own = runTool(scratch, {name, "--help"});
        EXPECT_EQ(own.status, 0) << name;
        EXPECT_NE(own.out.find("Usage: discfs " + name), std::string::npos) << own.out;
    }
    // Guards against a change in the help's layout that would leave the loop with nothing to
    // check.
    EXPECT_GE(seen, 4) << help.out;
    for (const char *status : {"\n       0", "\n       1", "\n       2"})
        EXPECT_NE(page.find(status), std::string::npos);

    const ToolResult version = runTool(scratch, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_search(version.out, std::regex("^discfs [0-9]+\\.[0-9]+\\.[0-9]+ "))) << version.out;
}

} // namespace
