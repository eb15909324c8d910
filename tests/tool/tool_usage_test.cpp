// Exit statuses as documented: 0 on success and for --help, 2 with the usage
// for every bad argument, 1 with one line for every disc or file-system
// failure: the library's status in plain words, where else the path lies, or
// what the input is when it cannot be a disc.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <sstream>

#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

// The disc, the damaged inputs and the FIFO are built once in a scratch directory and shared by
// every test in the suite. Each test passes argument lists to runTool and judges the result by
// exit status, standard output and standard error. The tests may run in any order because none of
// them changes the shared inputs. The failing extract cases even check that their destination
// never appears.
class ToolExitStatus : public ::testing::Test {
protected:
    // Runs once before the first test. The tree uses lower-case names on purpose: the 8-bit tree
    // turns readme.txt into README.TXT while the Joliet tree keeps it as written, and the tests
    // about differently spelled paths depend on that difference.
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("tool-exit");
        writeFile(*scratch_ / "tree" / "readme.txt", {'x'});
        writeFile(*scratch_ / "tree" / "docs" / "a.txt", {'y'});
        // The lookup cases need this one image to hold three trees: 8-bit, Joliet (asked for with
        // -J) and Rock Ridge. Dropping -J would break every case that passes --joliet or expects a
        // hint naming the Joliet tree.
        make({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", (*scratch_ / "disc.iso").string(),
              (*scratch_ / "tree").string()},
             *scratch_ / "disc.log");
        // 64 blocks of 2048 bytes make 131072 bytes, well above the 34816 a volume needs. The size
        // check therefore lets this file through and the failure comes from mounting it.
        writeFile(*scratch_ / "zeros.img", std::vector<uint8_t>(64 * 2048));
        writeFile(*scratch_ / "empty.iso", {});
        // 16 blocks make 32768 bytes, exactly one block short of the 17 blocks (34816 bytes) named
        // in the expected message.
        writeFile(*scratch_ / "small.iso", std::vector<uint8_t>(16 * 2048));
        // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
        // here. The tool has to recognise the file type first, or the sessions case would hang
        // instead of failing.
        ASSERT_EQ(::mkfifo((*scratch_ / "pipe").c_str(), 0600), 0);
    }
    static void TearDownTestSuite()
    {
        // The suite owns this object through a raw pointer. Clearing the pointer afterwards leaves
        // nothing stale if the suite is set up again in the same process, as with repeated runs.
        delete scratch_;
        scratch_ = nullptr;
    }
    // Dereferences the shared directory, so it may be called only between suite set-up and
    // tear-down. Test bodies meet that condition, but a static initializer would not.
    static std::string disc() { return (*scratch_ / "disc.iso").string(); }

    static ScratchDir *scratch_;
};

ScratchDir *ToolExitStatus::scratch_ = nullptr;

// None of the subcommand rows supplies an IMAGE, so --help has to be answered before required
// arguments are checked. Otherwise those rows would exit with 2.
TEST_F(ToolExitStatus, HelpPrintsUsageInItsOwnWordsAndSucceeds)
{
    // The argument parser's type, count and check marks are not the usage.
    const std::vector<std::string> marks = {"UINT", "TEXT", "(2x)", "x 2", "Excludes", ":{", "REQUIRED", "[b, kb"};
    // Only the first element spells out its type. The type of the whole braced list is deduced
    // from it, and the remaining rows are converted to match.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"info", "--help"}, {"ls", "--help"}, {"cat", "--help"},
          {"extract", "--help"}, {"sessions", "--help"}, {"mount", "--help"}}) {
        const ToolResult r = runTool(*scratch_, args);
        EXPECT_EQ(r.status, 0) << args.front();
        EXPECT_NE(r.out.find("Usage: discfs"), std::string::npos) << r.out;
        for (const std::string &m : marks)
            EXPECT_EQ(r.out.find(m), std::string::npos) << m << " in\n" << r.out;
    }
}

// Each row is wrong in one way that decides the message, even where something else is missing too.
// For example, "ls --json -x" has no IMAGE, yet the unknown option is what gets reported.
TEST_F(ToolExitStatus, BadArgumentsExitTwoAndSayWhatIsWrongWithTheUsage)
{
    struct Case {
        std::vector<std::string> args;
        std::string message; // the first line of stderr
    };
    // A message may be just the start of the expected line, so "--cache 1" leaves out the hint
    // that its 12X neighbour spells in full. "-4K" and "-1" show that a value starting with a dash
    // still belongs to its option, and "-lx" that only the unknown letter of a cluster is named.
    // In the last row the escape byte must come back as the four visible characters \x1B, so that
    // it cannot act on the terminal.
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"ls"}, "missing IMAGE"},
        {{"frobnicate", disc()}, "unknown command 'frobnicate'"},
        {{"--fs", "udf", "bogus"}, "unknown command 'bogus'"},
        {{"cat", disc()}, "missing PATH"},
        {{"extract", disc()}, "missing DEST"},
        {{"mount", disc(), "a", "b"}, "too many arguments: 'b'"},
        {{"extract", "-v", "-q", disc(), "a"}, "--verbose and --quiet cannot be given together"},
        {{"info", disc(), "/more"}, "too many arguments: '/more'"},
        {{"mount", disc()}, "missing DIR"},
        {{"ls", "-x", disc()}, "unknown option '-x'"},
        {{"ls", "-lx", disc()}, "unknown option '-x'"},
        {{"ls", "--json", "-x"}, "unknown option '-x'"},
        {{"--bogus", "ls", disc()}, "unknown option '--bogus'"},
        {{"ls", disc(), "--bogus=1"}, "unknown option '--bogus'"},
        {{"--cache", "12X", "ls", disc()}, "invalid value '12X' for --cache: give 0, or 2K to 1024M"},
        {{"--cache", "1", "ls", disc()}, "invalid value '1' for --cache"},
        {{"--cache", "-4K", "ls", disc()}, "invalid value '-4K' for --cache"},
        {{"--cache"}, "missing value for --cache"},
        {{"--session", "abc", "ls", disc()}, "invalid value 'abc' for --session: give a sector number (LBA)"},
        {{"--session", "-1", "ls", disc()}, "invalid value '-1' for --session"},
        {{"--block-size", "3", "ls", disc()}, "invalid value '3' for --block-size: give 512, 1024, 2048 or 4096"},
        {{"--fs=ntfs", "ls", disc()}, "invalid value 'ntfs' for --fs: give udf or iso"},
        {{"--session-number", "0", "ls", disc()}, "invalid value '0' for --session-number"},
        {{"--session", "16", "--session-number", "2", "ls", disc()},
         "--session and --session-number cannot be given together"},
        {{"extract", "--jobs", "0", disc(), "x"}, "invalid value '0' for --jobs: give 1 to 64"},
        {{"ls", disc(), "--bad\x1b[31m"}, "unknown option '--bad\\x1B[31m'"},
    };
    // What the argument parser says in its own words never reaches the user.
    const std::vector<std::string> leftovers = {"required but received", "(2x)", "not expected", "Could not convert",
                                                "not in {", "is required", "excludes", "subcommand", "Value "};
    for (const Case &c : cases) {
        // Joins the arguments into a readable label, since the rows share one loop and a failure
        // would not otherwise tell which command line caused it.
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        const ToolResult r = runTool(*scratch_, c.args);
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
        // A position of 0 means the first line starts with the message, not merely contains it. If
        // there is no newline, find returns npos and substr takes the whole text, so the
        // comparison still works.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')).find("discfs: " + c.message), 0u) << shown << "\n" << r.err;
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << shown << "\n" << r.err;
        for (const std::string &l : leftovers)
            EXPECT_EQ(r.err.find(l), std::string::npos) << shown << "\n" << r.err;
        // Usage printed because of an error goes to standard error only, so a program reading the
        // tool's output receives nothing it could mistake for a result.
        EXPECT_EQ(r.out, "") << shown;
    }
}

// The expected version is read from the build script and not written here, so a version bump needs
// no change to this test. DISCFS_SOURCE_DIR and DISCFS_BINARY_DIR must both be set in the
// environment, because the getenv results go straight into paths.
TEST_F(ToolExitStatus, VersionNamesTheToolTheLibraryItsFileAndTheBuild)
{
    const ToolResult r = runTool(*scratch_, {"--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string cmake = readText(fs::path(std::getenv("DISCFS_SOURCE_DIR")) / "CMakeLists.txt");
    // The searched text is 23 characters long, so adding 23 lands on the first character of the
    // version. The version then runs to the next space: "VERSION 1.2.3 LANGUAGES" would give
    // "1.2.3".
    const size_t at = cmake.find("project(discfs VERSION ") + 23;
    const std::string version = cmake.substr(at, cmake.find(' ', at) - at);
    std::istringstream lines(r.out);
    std::string tool, library, file;
    std::getline(lines, tool);
    std::getline(lines, library);
    std::getline(lines, file);
    EXPECT_EQ(tool.find("discfs " + version + " ("), 0u) << r.out;
    EXPECT_NE(tool.find(" build)"), std::string::npos) << r.out;
    EXPECT_EQ(library, "library: libdiscfs " + version + " (built against)");
    const std::string prefix = "library file: ";
    // Only the major number goes into the SONAME: a version of 1.2.3 would give libdiscfs.so.1.
    const std::string soname = " (SONAME libdiscfs.so." + version.substr(0, version.find('.')) + ")";
    ASSERT_EQ(file.find(prefix), 0u) << r.out;
    // Ensures that a non-empty path lies between prefix and suffix. Without this, the unsigned
    // subtractions below could wrap around on a short line.
    ASSERT_GT(file.size(), prefix.size() + soname.size());
    EXPECT_EQ(file.substr(file.size() - soname.size()), soname) << r.out;
    const fs::path loaded = file.substr(prefix.size(), file.size() - prefix.size() - soname.size());
    // Compares the files themselves and not their names, so a link such as libdiscfs.so and the
    // versioned file it leads to count as equal. This shows that the tool loaded the library from
    // this build and not an installed copy.
    EXPECT_TRUE(fs::equivalent(loaded, fs::path(std::getenv("DISCFS_BINARY_DIR")) / "libdiscfs.so")) << loaded;
}

TEST_F(ToolExitStatus, DiscFailuresExitOneWithOneLineSayingWhy)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string zeros = (*scratch_ / "zeros.img").string();
    // Destination for the extract cases, never created by the test itself, so that its absence at
    // the end proves something.
    const std::string x = (*scratch_ / "x").string();
    const auto in = [](const char *name) { return (*scratch_ / name).string(); };
    // Messages are matched anywhere in the line, which lets a row give only the telling part, such
    // as "(status 2)". Under --joliet, a missing last name gives status 6 but a missing directory
    // on the way gives status 10.
    const std::vector<Case> cases = {
        {{"--primary", "cat", disc(), "/NOPE.TXT"}, "/NOPE.TXT: no such file or directory (status 6)"},
        {{"cat", disc(), "/nope.txt"}, "/nope.txt: no such file or directory (status 6)"},
        {{"--joliet", "cat", disc(), "/nope.txt"}, "/nope.txt: no such file or directory (status 6)"},
        {{"--joliet", "cat", disc(), "/nodir/a.txt"},
         "/nodir/a.txt: no such file or directory (Joliet names) (status 10)"},
        {{"--primary", "ls", disc(), "/NOPE"}, "/NOPE: no such file or directory (status 6)"},
        {{"--primary", "extract", disc(), "/NOPE", x}, "/NOPE: no such file or directory (status 6)"},
        {{"--primary", "cat", disc(), "/DOCS"}, "/DOCS: is a directory"},
        {{"cat", disc(), "/docs"}, "/docs: is a directory"},
        // A path the tree in use lacks but the other tree holds: that tree's
        // spelling, found exactly or without regard to case and version.
        {{"--joliet", "cat", disc(), "/README.TXT"},
         "/README.TXT: not found in the Joliet tree; the 8-bit tree has /README.TXT"},
        {{"--joliet", "ls", disc(), "/DOCS/A.TXT;1"},
         "/DOCS/A.TXT;1: not found in the Joliet tree; the 8-bit tree has /DOCS/A.TXT"},
        {{"--joliet", "extract", disc(), "/Docs", x}, "/Docs: not found in the Joliet tree; the 8-bit tree has /DOCS"},
        // The Rock Ridge tree, the default where the disc has it.
        {{"cat", disc(), "/README.TXT"}, "/README.TXT: not found in the Rock Ridge tree; the 8-bit tree has /README.TXT"},
        {{"extract", disc(), "/Docs", x}, "/Docs: not found in the Rock Ridge tree; the 8-bit tree has /DOCS"},
        {{"--primary", "cat", disc(), "/readme.txt"},
         "/readme.txt: not found in the 8-bit tree; the Joliet tree has /readme.txt"},
        {{"--primary", "ls", disc(), "/Docs/A.txt;1"},
         "/Docs/A.txt;1: not found in the 8-bit tree; the Joliet tree has /docs/a.txt"},
        // Without --fs both file systems' causes; with it, that one's.
        {{"info", zeros},
         zeros + ": cannot mount: UDF: the UDF volume is unusable, or an address is out of range (status 15); "
                 "ISO 9660: no usable volume structure on the disc (status 2)"},
        {{"--fs", "iso", "info", zeros}, zeros + ": cannot mount: ISO 9660: no usable volume structure on the disc (status 2)"},
        {{"--fs", "udf", "ls", disc()},
         disc() + ": cannot mount: UDF: the UDF volume is unusable, or an address is out of range (status 15)"},
        {{"--session", "30", "info", disc()}, "(status 2)"},
        // Inputs that cannot be a disc, said before any command reaches them.
        {{"ls", in("missing.iso")}, "No such file or directory"},
        {{"info", "/dev/null"}, "/dev/null: not an optical drive or a disc image (a character device)"},
        {{"ls", in("empty.iso")}, in("empty.iso") + ": empty file, not a disc image"},
        {{"cat", in("small.iso"), "/A"},
         in("small.iso") + ": 32768 bytes, too small to be a disc image (a volume needs at least 34816)"},
        {{"sessions", in("pipe")}, in("pipe") + ": a pipe, not a disc image"},
        {{"extract", in("tree"), x}, in("tree") + ": is a directory"},
    };
    for (const Case &c : cases) {
        const ToolResult r = runTool(*scratch_, c.args);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find("discfs: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one newline rules out both a second diagnostic and the usage text, which belongs
        // to bad arguments with status 2.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line:\n" << r.err;
        EXPECT_EQ(r.out, "") << c.message;
    }
    // Checked once after all rows: no failed extract, whatever its cause, may leave a destination
    // behind.
    EXPECT_FALSE(fs::exists(x));
}

} // namespace
