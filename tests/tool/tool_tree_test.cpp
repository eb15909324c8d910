// discfs as a new user runs it on an image made by xorriso: ls -R, cat and
// extract reproduce the source tree byte for byte and with its dates, on
// the Joliet tree and on the 8-bit tree, also for images above 4 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>

#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

// Every file and directory gets its own date, an hour apart from 2001 on.
void dateTree(const fs::path &root)
{
    std::vector<fs::path> all;
    for (const auto &e : fs::recursive_directory_iterator(root))
        all.push_back(e.path());
    std::sort(all.begin(), all.end());
    time_t when = 981173045; // 2001-02-03 04:04:05 UTC
    for (const fs::path &p : all) {
        struct timespec t[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
        when += 3600;
    }
}

void writeAsciiTree(const fs::path &root)
{
    writeFile(root / "readme.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    writeFile(root / "empty.dat", {});
    writeFile(root / "block.bin", patternBytes(2048, 1));
    writeFile(root / "blockp.bin", patternBytes(2049, 2));
    writeFile(root / "docs" / "guide.txt", patternBytes(9000, 3));
    writeFile(root / "docs" / "deep" / "er" / "still" / "x.bin", patternBytes(70000, 4));
    for (int i = 0; i < 40; ++i)
        writeFile(root / "many" / ("m" + std::to_string(i) + ".txt"), patternBytes(size_t(i * 3), unsigned(i)));
}

void writeUnicodeTree(const fs::path &root)
{
    writeAsciiTree(root);
    writeFile(root / "Übersicht.txt", patternBytes(300, 5));
    writeFile(root / "Mixed Case Dir" / "日本語.txt", patternBytes(4000, 6));
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// The same map from the source tree, names as the chosen tree records them.
std::map<std::string, std::set<std::string>> expectedListing(const fs::path &root, bool joliet)
{
    std::map<std::string, std::set<std::string>> dirs;
    dirs["/"];
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        const fs::path rel = fs::relative(e.path(), root);
        std::string parent = "/" + rel.parent_path().string(), name = rel.filename().string();
        if (!joliet)
            parent = upper(parent), name = upper(name);
        if (parent.size() > 1 && parent.back() == '/')
            parent.pop_back();
        dirs[parent == "/" ? "/" : parent].insert(name);
        if (e.is_directory())
            dirs[parent == "/" ? "/" + name : parent + "/" + name];
    }
    return dirs;
}

// Extracted tree equals the source: same entries, bytes and modification times.
void expectSameFiles(const fs::path &source, const fs::path &copy)
{
    std::set<std::string> a, b;
    for (const auto &e : fs::recursive_directory_iterator(source))
        a.insert(fs::relative(e.path(), source).string());
    for (const auto &e : fs::recursive_directory_iterator(copy))
        b.insert(fs::relative(e.path(), copy).string());
    ASSERT_EQ(b, a);
    for (const std::string &rel : a) {
        struct stat s1, s2;
        ASSERT_EQ(::lstat((source / rel).c_str(), &s1), 0);
        ASSERT_EQ(::lstat((copy / rel).c_str(), &s2), 0);
        EXPECT_EQ(S_ISDIR(s2.st_mode), S_ISDIR(s1.st_mode)) << rel;
        EXPECT_TRUE(S_ISDIR(s2.st_mode) || S_ISREG(s2.st_mode)) << rel;
        EXPECT_EQ(s2.st_mtime, s1.st_mtime) << "date of " << rel;
        if (S_ISREG(s1.st_mode)) {
            EXPECT_EQ(readFile(copy / rel), readFile(source / rel)) << rel;
        }
    }
}

class ToolOnImages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("tool");
        writeUnicodeTree(*scratch_ / "unicode");
        dateTree(*scratch_ / "unicode");
        writeAsciiTree(*scratch_ / "ascii");
        dateTree(*scratch_ / "ascii");
        make({"xorriso", "-as", "mkisofs", "-quiet", "-iso-level", "3", "-J", "-input-charset", "utf-8", "-V",
              "DISCFS_TEST", "-o", (*scratch_ / "joliet.iso").string(), (*scratch_ / "unicode").string()},
             *scratch_ / "joliet.log");
        make({"genisoimage", "-quiet", "-iso-level", "1", "-o", (*scratch_ / "plain.iso").string(),
              (*scratch_ / "ascii").string()},
             *scratch_ / "plain.log");
        make({"genisoimage", "-quiet", "-iso-level", "1", "-J", "-o", (*scratch_ / "ascii-joliet.iso").string(),
              (*scratch_ / "ascii").string()},
             *scratch_ / "ascii-joliet.log");
        make({"genisoimage", "-quiet", "-udf", "-o", (*scratch_ / "bridge.iso").string(),
              (*scratch_ / "ascii").string()},
             *scratch_ / "bridge.log");
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string image(const char *name) { return (*scratch_ / name).string(); }

    static ScratchDir *scratch_;
};

ScratchDir *ToolOnImages::scratch_ = nullptr;

// ls -R shows every directory of the tree read: the Joliet tree by default
// on a disc that has one, the 8-bit tree with its recorded names with
// --primary or on a disc without Joliet (--joliet there warns once).
TEST_F(ToolOnImages, LsRecursiveShowsEveryDirectoryOfTheTreeChosen)
{
    struct Case {
        std::vector<std::string> options;
        const char *image;
        const char *source;
        bool joliet;
        const char *warning;
    };
    const std::vector<Case> cases = {
        {{}, "joliet.iso", "unicode", true, ""},
        {{"--joliet"}, "joliet.iso", "unicode", true, ""},
        {{}, "ascii-joliet.iso", "ascii", true, ""},
        {{"--fs", "iso"}, "ascii-joliet.iso", "ascii", true, ""},
        {{"--primary"}, "ascii-joliet.iso", "ascii", false, ""},
        {{}, "plain.iso", "ascii", false, ""},
        {{"--primary"}, "plain.iso", "ascii", false, ""},
        {{"--joliet"}, "plain.iso", "ascii", false, ": the disc has no Joliet names; the 8-bit names are shown\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"ls", "-R", image(c.image)});
        const ToolResult r = runTool(*scratch_, args);
        ASSERT_EQ(r.status, 0) << c.image << ": " << r.err;
        EXPECT_EQ(parseRecursive(r.out), expectedListing(*scratch_ / c.source, c.joliet)) << c.image;
        EXPECT_EQ(r.err, *c.warning ? "discfs: " + image(c.image) + c.warning : "") << c.image;
    }
}

TEST_F(ToolOnImages, CatWritesEveryFileByteForByte)
{
    const fs::path root = *scratch_ / "unicode";
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file())
            continue;
        const std::string path = "/" + fs::relative(e.path(), root).string();
        const ToolResult r = runTool(*scratch_, {"cat", "--joliet", image("joliet.iso"), path});
        ASSERT_EQ(r.status, 0) << path << ": " << r.err;
        const std::vector<uint8_t> want = readFile(e.path());
        EXPECT_EQ(r.out, std::string(want.begin(), want.end())) << path;
    }
}

TEST_F(ToolOnImages, ExtractReproducesTheTreeWithItsDates)
{
    // The default cache, none, a small one; writer threads or none; the
    // data copied from the image file.
    const std::vector<std::vector<std::string>> variants = {
        {}, {"--cache", "0"}, {"--cache", "64K"}, {"--jobs", "1"}, {"--cache", "0", "--jobs", "3"}, {"--copy-range"}};
    for (const auto &options : variants) {
        const fs::path dest = *scratch_ / "extracted";
        std::vector<std::string> args = {"--joliet", "extract", image("joliet.iso"), dest.string()};
        args.insert(args.end() - 2, options.begin(), options.end());
        const ToolResult r = runTool(*scratch_, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "no progress bar or noise off a terminal";
        expectSameFiles(*scratch_ / "unicode", dest);
        fs::remove_all(dest);
    }
}

size_t regularFiles(const fs::path &root)
{
    size_t n = 0;
    for (const auto &e : fs::recursive_directory_iterator(root))
        n += e.is_regular_file();
    return n;
}

// The files lie one after another on the image: with the default cache the
// directories are read once and the data comes in a few large reads, each
// sector once, not a command per file. Without a cache the library's heap
// stays small.
TEST_F(ToolOnImages, ExtractReadsAdjacentFilesInFewCommandsAndEachSectorOnce)
{
    const fs::path dest = *scratch_ / "counted";
    const size_t files = regularFiles(*scratch_ / "unicode");
    for (const char *cache : {"", "0"}) {
        std::vector<std::string> args = {"--stats", "--joliet", "extract", image("joliet.iso"), dest.string()};
        if (*cache)
            args.insert(args.begin(), {"--cache", cache});
        const ToolResult r = runTool(*scratch_, args);
        ASSERT_EQ(r.status, 0) << r.err;
        expectSameFiles(*scratch_ / "unicode", dest);
        fs::remove_all(dest);
        if (!*cache) {
            EXPECT_LT(statsField(r.err, "reads"), files / 2) << r.err;
            EXPECT_LE(statsField(r.err, "sectors") * 2048, fs::file_size(image("joliet.iso"))) << r.err;
        }
        EXPECT_LT(statsField(r.err, "heap-peak"), 16384u) << cache;
        EXPECT_EQ(statsField(r.err, "heap-live"), 0u) << cache;
    }
}

// UDF (the bridge's UDF side): files recorded in one extent are read as
// ranges of device sectors in disc order, the rest through the file reads;
// either way the tree comes out as recorded.
TEST_F(ToolOnImages, ExtractReproducesTheUdfTreeInFewCommands)
{
    const fs::path dest = *scratch_ / "udf-extracted";
    const size_t files = regularFiles(*scratch_ / "ascii");
    for (const char *jobs : {"1", "3"}) {
        const ToolResult r =
            runTool(*scratch_, {"--stats", "--fs", "udf", "extract", "--jobs", jobs, image("bridge.iso"), dest.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        expectSameFiles(*scratch_ / "ascii", dest);
        fs::remove_all(dest);
        // Each file's entry takes a read of its own (the disc-structure
        // cache reads no ahead), its data shares reads with its neighbours':
        // fewer reads than an entry and a data read per file would take, and
        // no sector of the image read twice over.
        EXPECT_LT(statsField(r.err, "reads"), 2 * files) << r.err;
        EXPECT_LE(statsField(r.err, "sectors") * 2048, fs::file_size(image("bridge.iso"))) << r.err;
        EXPECT_LT(statsField(r.err, "heap-peak"), 96u * 1024) << r.err;
        EXPECT_EQ(statsField(r.err, "heap-live"), 0u) << r.err;
    }
}

TEST_F(ToolOnImages, ExtractOfADirectoryOrAFileCopiesOnlyThat)
{
    const fs::path dir = *scratch_ / "docs-only", file = *scratch_ / "one-file";
    ToolResult r = runTool(*scratch_, {"--joliet", "extract", image("joliet.iso"), "/docs", dir.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSameFiles(*scratch_ / "unicode" / "docs", dir);

    r = runTool(*scratch_, {"extract", image("plain.iso"), "/DOCS/GUIDE.TXT", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(file / "GUIDE.TXT"), readFile(*scratch_ / "ascii" / "docs" / "guide.txt"));
    fs::remove_all(dir);
    fs::remove_all(file);
}

TEST_F(ToolOnImages, LsLongAlignsItsColumnsAsLsDoes)
{
    const ToolResult r = runTool(*scratch_, {"ls", "-l", image("plain.iso"), "/MANY"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    std::set<size_t> sizeEnds, nameStarts;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_EQ(line.rfind("-r-xr-xr-x 1 0 0 ", 0), 0u) << line;
        // The size is the fifth column; the name follows the 12-column date.
        std::istringstream fields(line);
        std::string mode, links, uid, gid, size;
        fields >> mode >> links >> uid >> gid >> size;
        sizeEnds.insert(size_t(fields.tellg()));
        nameStarts.insert(line.rfind(' ') + 1);
    }
    EXPECT_EQ(lines, 40);
    EXPECT_EQ(sizeEnds.size(), 1u) << r.out;
    EXPECT_EQ(nameStarts.size(), 1u) << r.out;
}

// The value after "LABEL:" on its line of `discfs info`.
std::string infoValue(const std::string &out, const std::string &label)
{
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(label + ":", 0) == 0) {
            const size_t at = line.find_first_not_of(' ', label.size() + 1);
            return at == std::string::npos ? "" : line.substr(at);
        }
    }
    return "(no " + label + " line)";
}

TEST_F(ToolOnImages, InfoNamesTheDescriptorsTheBlockSizeTheSessionAndJoliet)
{
    ToolResult r = runTool(*scratch_, {"info", image("joliet.iso")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(infoValue(r.out, "Descriptors"), "primary, supplementary (Joliet, UCS-2 level 3)");
    EXPECT_EQ(infoValue(r.out, "Logical block size"), "2048");
    EXPECT_EQ(infoValue(r.out, "Session start"), "0");
    EXPECT_EQ(infoValue(r.out, "Joliet"), "yes (UCS-2 level 3)");
    EXPECT_EQ(infoValue(r.out, "Volume identifier"), "DISCFS_TEST");

    r = runTool(*scratch_, {"--session", "0", "info", image("plain.iso")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(infoValue(r.out, "Descriptors"), "primary");
    EXPECT_EQ(infoValue(r.out, "Joliet"), "no");
    EXPECT_EQ(infoValue(r.out, "Volume identifier"), "CDROM");
}

TEST_F(ToolOnImages, TracePrintsEachPacketCommandOnStderr)
{
    const ToolResult r = runTool(*scratch_, {"--trace", "cat", image("plain.iso"), "/README.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello\n");
    for (const char *want : {"READ CAPACITY", "READ TOC", "READ(10) lba=16 blocks=1 -> ok"})
        EXPECT_NE(r.err.find(want), std::string::npos) << want << " in\n" << r.err;
}

// An image whose session starts beyond 4 GiB (a sparse file of about 5 GiB):
// every read of the last session lies above the 32-bit byte range.
TEST_F(ToolOnImages, ImagesAboveFourGibibytesAreRead)
{
    const uint32_t start = 2621440; // 5 GiB in 2048-byte sectors
    const fs::path part = *scratch_ / "high.part", big = *scratch_ / "big.img";
    make({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-input-charset", "utf-8", "-C",
          "0," + std::to_string(start), "-o", part.string(), (*scratch_ / "ascii").string()},
         *scratch_ / "high.log");
    const std::vector<uint8_t> bytes = readFile(part);
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(std::streamoff(start) * 2048);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_TRUE(out.good()) << "the scratch file system cannot hold a sparse 5 GiB file";
    }
    const std::string session = std::to_string(start);
    ToolResult r = runTool(*scratch_, {"--session", session, "--joliet", "ls", "-R", big.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parseRecursive(r.out), expectedListing(*scratch_ / "ascii", true));
    r = runTool(*scratch_, {"--session", session, "--joliet", "cat", big.string(), "/docs/deep/er/still/x.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> want = readFile(*scratch_ / "ascii" / "docs" / "deep" / "er" / "still" / "x.bin");
    EXPECT_EQ(r.out, std::string(want.begin(), want.end()));
    fs::remove(big);
}

} // namespace
