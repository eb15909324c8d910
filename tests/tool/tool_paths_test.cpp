// PATH as users give it: several at once for ls and cat, shell-style
// wildcards (quoted, as bsdtar and 7zz take them) with backslash escapes,
// ISO 9660 file versions, and names no terminal or pipe may cut short; and
// directories holding entries that cannot be read, reported while the rest
// is still listed and extracted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/iso_builder.h"
#include "support/udf_tree_builder.h"
#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

std::vector<uint8_t> text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One command line and what it must do. Its first argument is the command word, so `args` must not
// be empty.
struct Case {
    std::vector<std::string> args; // after the image for the command
    int status;
    std::string out;
    std::string err; // found in stderr ("" : stderr empty)
};

// Joins the arguments for a failure message, so that the failing case can be told from the others
// in a table.
std::string shown(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args)
        s += a + " ";
    return s;
}

// Runs `command IMAGE args...` for every case.
void expectCases(const ScratchDir &scratch, const std::vector<std::string> &before, const std::string &image,
                 const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        std::vector<std::string> argv = before;
        std::vector<std::string> args = c.args;
        // The image goes right after the command: {"cat", "/a"} becomes {"cat", IMAGE, "/a"}. The
        // options in `before` are put in front of that, giving `--joliet cat IMAGE /a`.
        args.insert(args.begin() + 1, image);
        argv.insert(argv.end(), args.begin(), args.end());
        const ToolResult r = runTool(scratch, argv);
        EXPECT_EQ(r.status, c.status) << shown(argv) << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << shown(argv);
        // An empty string is found in any text, so without this branch a case that expects silence
        // would accept every message.
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << shown(argv);
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << shown(argv) << "\n" << r.err;
        }
    }
}

// One scratch directory and the images of a suite, made once: Derived names
// the directory (kName) and makes the images in it (make).
template <typename Derived>
class ScratchSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A pointer, so that the directory is made before the first test of the suite and removed
        // right after the last one, not at program exit.
        scratch_ = new ScratchDir(Derived::kName);
        Derived::make(*scratch_);
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static inline ScratchDir *scratch_ = nullptr;
};

class ToolPaths : public ScratchSuite<ToolPaths> {
public:
    // Public like make() below, because the base class reads both from outside the derived class.
    static constexpr const char *kName = "tool-paths";
    static void make(const ScratchDir &scratch)
    {
        // Each file holds one letter of its own, so the output of cat shows which files were read
        // and in what order.
        const fs::path tree = scratch / "tree";
        writeFile(tree / "readme.txt", text("R"));
        writeFile(tree / "notes.txt", text("N"));
        writeFile(tree / "docs" / "a.txt", text("A"));
        writeFile(tree / "docs" / "b.md", text("B"));
        writeFile(tree / "docs" / "sub" / "c.txt", text("C"));
        writeFile(tree / "data" / "d.txt", text("D"));
        // Qualified, because the plain name would find this class's own make() instead.
        interop::make({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", (scratch / "disc.iso").string(),
                       tree.string()},
                      scratch / "disc.log");
    }

protected:
    static std::string disc() { return (*scratch_ / "disc.iso").string(); }
};

// A path that fails sets the status to 1 but does not stop the ones after it: with /nope.txt in
// the middle, both R and N are still written.
TEST_F(ToolPaths, CatWritesEachPathInTurnAndReportsTheOnesThatFail)
{
    expectCases(*scratch_, {"--joliet"}, disc(),
                {
                    {{"cat", "/readme.txt", "/notes.txt"}, 0, "RN", ""},
                    {{"cat", "/readme.txt", "/nope.txt", "/notes.txt"}, 1, "RN", "/nope.txt: no such file"},
                    {{"cat", "/docs", "/data/d.txt"}, 1, "D", "/docs: is a directory"},
                    // Wildcards: the matches in disc order (Joliet records are sorted by name).
                    {{"cat", "/*.txt"}, 0, "NR", ""},
                    {{"cat", "/d*/?.txt"}, 0, "DA", ""},
                    {{"cat", "/docs/[ab].*"}, 0, "AB", ""},
                    {{"cat", "/docs/[!a]*.*"}, 0, "B", ""},
                    {{"cat", "/docs/[!a]*"}, 1, "B", "/docs/sub: is a directory"},
                    {{"cat", "/*/sub/*"}, 0, "C", ""},
                    {{"cat", "/*.txt", "/readme.txt"}, 0, "NRR", ""},
                    {{"cat", "/*.xyz"}, 1, "", "discfs: /*.xyz: no match"},
                    {{"cat", "/x*", "/readme.txt"}, 1, "R", "discfs: /x*: no match"},
                    {{"cat", "/nodir/*"}, 1, "", "/nodir/*: no such file or directory"},
                });
}

// Headings depend on what is listed: a single directory has none, two have one each, and files
// come first even if they were given last.
TEST_F(ToolPaths, LsListsEachPathUnderItsNameFilesFirstAsLsDoes)
{
    expectCases(*scratch_, {"--joliet"}, disc(),
                {
                    {{"ls", "/docs"}, 0, "a.txt\nb.md\nsub\n", ""},
                    {{"ls", "/docs", "/data"}, 0, "/docs:\na.txt\nb.md\nsub\n\n/data:\nd.txt\n", ""},
                    {{"ls", "/docs/sub", "/readme.txt"}, 0, "/readme.txt\n\n/docs/sub:\nc.txt\n", ""},
                    {{"ls", "/nope", "/data"}, 1, "/data:\nd.txt\n", "/nope: no such file"},
                    {{"ls", "/d*"}, 0, "/data:\nd.txt\n\n/docs:\na.txt\nb.md\nsub\n", ""},
                    {{"ls", "/*.txt"}, 0, "/notes.txt\n/readme.txt\n", ""},
                    {{"ls", "/do?s/s*"}, 0, "c.txt\n", ""},
                    {{"ls", "/*/.."}, 0, "data\ndocs\nnotes.txt\nreadme.txt\n", ""},
                    {{"ls", "/[x-z]*"}, 1, "", "/[x-z]*: no match"},
                    {{"ls", "-R", "/data", "/docs/sub"}, 0, "/data:\nd.txt\n\n/docs/sub:\nc.txt\n", ""},
                });
}

// A UDF volume (names as recorded, wildcard characters included) whose
// directories hold an entry named in a compression the library does not
// convert (ECMA-167 1/7.2.12 knows 8 and 16 only).
class UdfEntries : public ScratchSuite<UdfEntries> {
public:
    static constexpr const char *kName = "tool-udf-entries";
    // Builds two volumes: image.udf with one unreadable entry in the root and one in sub, and
    // many.udf with twelve of them before a good one.
    static void make(const ScratchDir &scratch)
    {
        udfb::UdfOptions o;
        o.sectors = 1024;
        udft::TreeBuilder t(o);
        const uint32_t star = t.file(text("1")), x = t.file(text("2")), c = t.file(text("3")), d = t.file(text("4"));
        // Takes the reference of a good file and replaces the name only, so the name's first byte,
        // 0x55, is what makes the entry unreadable.
        udft::Fid odd = udft::fileFid("", c);
        odd.name = {0x55, 'o', 'd', 'd'};
        const uint32_t sub = t.directory({udft::parentFid(0), odd, udft::fileFid("d.txt", d)});
        // The odd entry comes before c.txt and sub, so both show that the listing goes on after
        // it.
        t.root(t.directory({udft::parentFid(0), udft::fileFid("a*b", star), udft::fileFid("axb", x), odd,
                            udft::fileFid("c.txt", c), udft::dirFid("sub", sub)}));
        writeFile(scratch / "image.udf", t.build().bytes);

        udft::TreeBuilder m(o);
        const uint32_t ok = m.file(text("5"));
        udft::Fid unreadable = udft::fileFid("", ok);
        unreadable.name = {0x55, 'x'};
        // Two more than the ten that are reported one by one, so the summary line has something to
        // count.
        std::vector<udft::Fid> many(12, unreadable);
        many.insert(many.begin(), udft::parentFid(0));
        many.push_back(udft::fileFid("ok.txt", ok));
        m.root(m.directory(many));
        writeFile(scratch / "many.udf", m.build().bytes);
    }

protected:
    static std::string image() { return (*scratch_ / "image.udf").string(); }
};

// Follows the path of the directory in a report, not that of the entry, whose name cannot be
// shown.
const char kUnreadable[] =
    ": an entry cannot be read: its name is recorded in a character set that cannot be converted (status 18)";

TEST_F(UdfEntries, AnEntryThatCannotBeReadIsReportedAndTheRestListed)
{
    // ls fails with status 1 after listing all it could. cat by path succeeds with no message,
    // although it passes through directories that hold such entries.
    expectCases(*scratch_, {}, image(),
                {
                    {{"ls"}, 1, "a*b\naxb\nc.txt\nsub\n", std::string("discfs: /") + kUnreadable},
                    {{"ls", "/sub"}, 1, "d.txt\n", std::string("discfs: /sub") + kUnreadable},
                    {{"ls", "-R"},
                     1,
                     "/:\na*b\naxb\nc.txt\nsub\n\n/sub:\nd.txt\n",
                     std::string("discfs: /sub") + kUnreadable},
                    {{"cat", "/c.txt", "/sub/d.txt"}, 0, "34", ""},
                });
    // A case checks one piece of stderr, and the recursive one above looked for /sub. This run
    // makes sure that the root's entry is reported too.
    const ToolResult recursive = runTool(*scratch_, {"ls", "-R", image()});
    EXPECT_NE(recursive.err.find(std::string("discfs: /") + kUnreadable), std::string::npos) << recursive.err;

    const ToolResult json = runTool(*scratch_, {"ls", "--json", "-R", image()});
    EXPECT_EQ(json.status, 1);
    // a*b, axb, c.txt, sub and sub/d.txt make five; the unreadable entries are left out. The
    // reports go to stderr, so stdout can still be parsed as JSON.
    EXPECT_EQ(nlohmann::json::parse(json.out)["entries"].size(), 5u);
    EXPECT_NE(json.err.find(std::string("discfs: /sub") + kUnreadable), std::string::npos) << json.err;
}

TEST_F(UdfEntries, ManyEntriesThatCannotBeReadAreCounted)
{
    const ToolResult r = runTool(*scratch_, {"ls", (*scratch_ / "many.udf").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ok.txt\n");
    // Ten reports in full, then one line for the rest: 12 - 10 = 2. The whole of stderr is
    // compared, so an eleventh report would fail.
    std::string want;
    for (int i = 0; i < 10; ++i)
        want += std::string("discfs: /") + kUnreadable + "\n";
    EXPECT_EQ(r.err, want + "discfs: /: 2 more entries cannot be read\n");
}

// The report for /sub and the file d.txt show that extraction went on into the subdirectory after
// an unreadable entry in the root. The status is still 1, as the copy is incomplete.
TEST_F(UdfEntries, ExtractWritesTheOtherEntriesAndFails)
{
    const fs::path out = *scratch_ / "out";
    const ToolResult r = runTool(*scratch_, {"extract", image(), out.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("discfs: /sub") + kUnreadable), std::string::npos) << r.err;
    EXPECT_EQ(readFile(out / "a*b"), text("1"));
    EXPECT_EQ(readFile(out / "c.txt"), text("3"));
    EXPECT_EQ(readFile(out / "sub" / "d.txt"), text("4"));
}

TEST_F(UdfEntries, ABackslashMakesAWildcardCharacterLiteral)
{
    // In the C++ strings "\\*" is the two characters \*. "/a\*b" names one file and gives "1";
    // "/a*b" matches axb as well and gives "12". A backslash before an ordinary letter stays part
    // of the name, so "/\a\*b" finds nothing. The message is "no such file" and not "no match",
    // because no wildcard is left after the escapes.
    expectCases(*scratch_, {}, image(),
                {
                    {{"cat", "/a\\*b"}, 0, "1", ""},
                    {{"cat", "/a*b"}, 0, "12", ""},
                    {{"cat", "/a?b"}, 0, "12", ""},
                    {{"cat", "/a[*]b"}, 0, "1", ""},
                    {{"cat", "/\\a\\*b"}, 1, "", "no such file"},
                    {{"ls", "/a\\?b"}, 1, "", "no such file"},
                });
}

// ECMA-119 records the versions of a name highest first; a disc may hold
// them in another order. The library opens the first record of the name.
struct VersionOrder {
    std::vector<int> versions; // in disc order
};

class ToolVersions : public ::testing::TestWithParam<VersionOrder> {};

// For the order 2, 1 the version that can be read is 2 and version 1 is refused; for 1, 2 it is
// the reverse. The contents carry the version number, so the output shows which record was opened.
TEST_P(ToolVersions, OnlyTheVersionTheLibraryOpensIsReadAndNoOtherVersionsBytes)
{
    ScratchDir scratch("tool-versions");
    isob::IsoBuilder b;
    for (const int v : GetParam().versions)
        b.root.addFile("VER.TXT;" + std::to_string(v), "version " + std::to_string(v));
    b.root.addFile("ONE.TXT;1", "one");
    writeFile(scratch / "v.iso", b.build().bytes);
    const std::string image = (scratch / "v.iso").string();
    // The two ends of the list, so each order needs two different versions.
    const int first = GetParam().versions.front(), other = GetParam().versions.back();
    // The message lists the versions in rising order, whatever their order on the disc.
    const std::string refused = "/VER.TXT;" + std::to_string(other) +
                                ": only the version recorded first (;" + std::to_string(first) +
                                ") of a file can be read (this disc records versions 1, 2)";
    // A version that is recorded but cannot be read gets its own message. Version 3, which the
    // disc does not hold, is reported as an ordinary missing file, and so is ;2 of a file that has
    // only ;1.
    expectCases(scratch, {"--fs", "iso"}, image,
                {
                    {{"cat", "/VER.TXT"}, 0, "version " + std::to_string(first), ""},
                    {{"cat", "/VER.TXT;" + std::to_string(first)}, 0, "version " + std::to_string(first), ""},
                    {{"cat", "/VER.TXT;" + std::to_string(other)}, 1, "", refused},
                    {{"cat", "/VER.TXT;3"}, 1, "", "/VER.TXT;3: no such file or directory"},
                    {{"cat", "/ONE.TXT;1"}, 0, "one", ""},
                    {{"cat", "/ONE.TXT;2"}, 1, "", "/ONE.TXT;2: no such file or directory"},
                });
    const fs::path out = scratch / "out";
    const ToolResult r =
        runTool(scratch, {"--fs", "iso", "extract", image, "/VER.TXT;" + std::to_string(other), out.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("only the version recorded first"), std::string::npos) << r.err;
    // A refused version must not leave a file holding the other version's bytes. The walk throws
    // if the output directory is missing, so extract has to have made it.
    for (const auto &e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) {
            EXPECT_NE(readFile(e.path()), text("version " + std::to_string(first))) << e.path();
        }
}

INSTANTIATE_TEST_SUITE_P(Orders, ToolVersions,
                         ::testing::Values(VersionOrder{{2, 1}}, VersionOrder{{1, 2}}));

TEST(ToolNames, ANameHoldingANulIsWrittenWholeAndEscapedOnATerminal)
{
    ScratchDir scratch("tool-nul");
    isob::IsoBuilder b;
    // The length is given because a plain C string would end at the NUL. The identifier has 9
    // bytes, of which the version suffix takes 2.
    b.root.addFile(std::string("A\0B.TXT;1", 9), "x");
    writeFile(scratch / "nul.iso", b.build().bytes);
    const std::string image = (scratch / "nul.iso").string();
    const ToolResult piped = runTool(scratch, {"--fs", "iso", "ls", image});
    EXPECT_EQ(piped.status, 0) << piped.err;
    // Into a file or pipe the name goes unchanged: 7 bytes and the line break make 8.
    EXPECT_EQ(piped.out, std::string("A\0B.TXT\n", 8));
    const ToolResult longForm = runTool(scratch, {"--fs", "iso", "ls", "-l", image});
    EXPECT_NE(longForm.out.find(std::string(" A\0B.TXT\n", 9)), std::string::npos);
    // On a terminal the NUL is shown as the four characters \x00, so that it is visible and the
    // rest of the name follows it.
    EXPECT_NE(runOnTerminal({"--fs", "iso", "ls", image}).find("A\\x00B.TXT"), std::string::npos);
    const ToolResult json = runTool(scratch, {"--fs", "iso", "ls", "--json", image});
    // Compared after parsing, so it does not matter how the NUL is escaped in the JSON text.
    EXPECT_EQ(nlohmann::json::parse(json.out)["entries"][0]["name"], std::string("A\0B.TXT", 7));
}

} // namespace
