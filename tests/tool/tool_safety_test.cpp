// Names on the disc are untrusted input: extraction never writes outside its
// destination nor through links found there, and names reach a terminal
// escaped. The evil names are written into an image made by genisoimage by
// changing the identifiers of its directory records.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <sys/stat.h>

#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

// Gives the directory record whose identifier is `from` (found once, with
// its length byte before it) the identifier `to`, no longer than `from`.
void renameRecord(std::vector<uint8_t> &image, const std::string &from, const std::string &to)
{
    // The new identifier is written over the old one in place, so no record grows or moves and the
    // offsets elsewhere in the image stay valid.
    ASSERT_LE(to.size(), from.size());
    std::vector<size_t> at;
    // A match counts only if the byte before it equals the identifier's length, which is 14 for
    // "AAAAAAAAAA1.;1"; the same text elsewhere in the image is passed over.
    for (auto it = image.begin(); (it = std::search(it, image.end(), from.begin(), from.end())) != image.end(); ++it)
        if (it != image.begin() && *(it - 1) == from.size())
            at.push_back(size_t(it - image.begin()));
    ASSERT_EQ(at.size(), 1u) << from;
    // For "..;1" the length byte drops from 14 to 4, and the 10 bytes left of the old identifier
    // stay zero.
    image[at[0] - 1] = uint8_t(to.size());
    std::fill(image.begin() + long(at[0]), image.begin() + long(at[0] + from.size()), 0);
    std::copy(to.begin(), to.end(), image.begin() + long(at[0]));
}

// Directories are listed as well as files, so an exact comparison also catches a stray empty
// directory.
std::set<std::string> everything(const fs::path &root)
{
    std::set<std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(root))
        all.insert(fs::relative(e.path(), root).string());
    return all;
}

// Both images are built once for the suite. Tests only read them and write into directories of
// their own, so they can run in any order.
class ToolSafety : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("tool-safety");
        const fs::path tree = *scratch_ / "tree";
        // Eleven characters leave room for the longest replacement, the digit makes each
        // identifier unique, and the seed ties the contents to the file: number 3 can be
        // recognised after its renaming.
        for (int i = 1; i <= 5; ++i)
            writeFile(tree / ("aaaaaaaaaa" + std::to_string(i)), patternBytes(100, unsigned(i)));
        writeFile(tree / "ok.txt", {'o', 'k'});
        writeFile(tree / "docs" / "inner.txt", {'i'});
        // Level 3 keeps names longer than 8.3 whole. Without -R or -J each name is recorded in one
        // tree only, as renameRecord needs.
        make({"genisoimage", "-quiet", "-iso-level", "3", "-o", (*scratch_ / "plain.iso").string(), tree.string()},
             *scratch_ / "plain.log");
        std::vector<uint8_t> image = readFile(*scratch_ / "plain.iso");
        renameRecord(image, "AAAAAAAAAA1.;1", "..;1");
        renameRecord(image, "AAAAAAAAAA2.;1", "../../OUT;1");
        renameRecord(image, "AAAAAAAAAA3.;1", "\x1b[31mRED;1");
        renameRecord(image, "AAAAAAAAAA4.;1", ";1");
        renameRecord(image, "AAAAAAAAAA5.;1", "/ABS;1");
        writeFile(*scratch_ / "evil.iso", image);
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string image(const char *name) { return (*scratch_ / name).string(); }

    static ScratchDir *scratch_;
};

ScratchDir *ToolSafety::scratch_ = nullptr;

TEST_F(ToolSafety, ExtractKeepsEveryNameFromTheDiscInsideTheDestination)
{
    // From dest, "../../OUT" would land in outer/a/OUT, so listing from outer, not from dest,
    // reveals an escape.
    const fs::path outer = *scratch_ / "outer";
    const fs::path dest = outer / "a" / "b" / "dest";
    const ToolResult r = runTool(*scratch_, {"extract", image("evil.iso"), dest.string()});
    EXPECT_EQ(r.status, 1) << "unusable names are reported\n" << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "messages show names escaped";
    // Of the five renamed files only number 3 is extracted, its escape byte spelled as the four
    // characters \x1B; the untouched entries still come out despite status 1.
    EXPECT_EQ(everything(outer), (std::set<std::string>{"a", "a/b", "a/b/dest", "a/b/dest/OK.TXT", "a/b/dest/DOCS",
                                                        "a/b/dest/DOCS/INNER.TXT", "a/b/dest/\\x1B[31mRED"}));
    EXPECT_FALSE(fs::exists(*scratch_ / "OUT"));
    EXPECT_FALSE(fs::exists("/ABS"));
    EXPECT_EQ(readFile(dest / "\\x1B[31mRED"), patternBytes(100, 3));
}

TEST_F(ToolSafety, ExtractReplacesLinksInTheDestinationInsteadOfFollowingThem)
{
    const fs::path dest = *scratch_ / "linked", outsideFile = *scratch_ / "outside.txt",
                   outsideDir = *scratch_ / "outside-dir";
    writeFile(outsideFile, {'k', 'e', 'e', 'p'});
    fs::create_directories(outsideDir);
    fs::create_directories(dest);
    // The links carry the upper-case names recorded in plain.iso, so extraction meets them: one
    // where a file goes, one where a directory goes.
    fs::create_symlink(outsideFile, dest / "OK.TXT");
    fs::create_directory_symlink(outsideDir, dest / "DOCS");

    const ToolResult r = runTool(*scratch_, {"extract", image("plain.iso"), dest.string()});
    EXPECT_EQ(r.status, 1) << "the linked directory is reported\n" << r.err;
    EXPECT_NE(r.err.find("/DOCS"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(outsideFile), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(fs::is_empty(outsideDir));
    // The link itself gives way to a regular file, while the file it pointed to keeps its bytes.
    EXPECT_FALSE(fs::is_symlink(dest / "OK.TXT"));
    EXPECT_EQ(readFile(dest / "OK.TXT"), (std::vector<uint8_t>{'o', 'k'}));
}

TEST_F(ToolSafety, NamesReachATerminalEscaped)
{
    const std::string text = runOnTerminal({"ls", image("evil.iso")});
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_NE(text.find("\\x1B[31mRED"), std::string::npos) << text;
    EXPECT_NE(text.find("../../OUT"), std::string::npos) << text;

    // Off a terminal the names are written as recorded, for scripts.
    const ToolResult r = runTool(*scratch_, {"ls", image("evil.iso")});
    EXPECT_NE(r.out.find("\x1b[31mRED\n"), std::string::npos) << r.out;
}

} // namespace
