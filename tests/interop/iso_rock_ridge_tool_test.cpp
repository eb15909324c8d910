// The discfs tool on Rock Ridge images made by xorriso and genisoimage (-R
// and -r, hard links recorded, deep trees relocated into rr_moved): each
// extraction equals its source tree in names, kinds, sizes, bytes, symbolic
// link targets, modification times and modes (-R; -r records modes of its
// own, which bsdtar shows), and equals bsdtar's extraction of the same image
// in names, bytes, link targets and executable bits. Also zisofs images
// (cat and extract give the uncompressed bytes), El Torito images (the
// [BOOT] files equal those 7zz extracts, or follow the sizes of the boot
// catalogue where 7zz differs) and a mount serving links, modes and a
// larger file.
#define _FILE_OFFSET_BITS 64 // 64-bit times and sizes of the extracted files on i386
#define _TIME_BITS 64

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

// One entry of a tree on disk as lstat shows it.
struct Node {
    char kind = '?';   // f file, d directory, l symbolic link, p fifo
    unsigned mode = 0; // permission bits
    int64_t mtime = 0; // seconds
    uint64_t size = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
    std::string target; // l
};

using Tree = std::map<std::string, Node>; // relative path -> entry

// Entries dated after 2038 are beyond the 32-bit stat that std::filesystem
// uses on i386 (EOVERFLOW), so trees holding them are walked with lstat and
// removed with rm.
void removeTree(const fs::path &root)
{
    run({"rm", "-rf", root.string()}, "/dev/null");
}

void walkInto(const fs::path &root, const std::string &relative, Tree &tree)
{
    DIR *dir = ::opendir((root / relative).c_str());
    if (!dir)
        return;
    std::vector<std::string> below;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const fs::path p = root / rel;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            ADD_FAILURE() << "lstat " << p << ": " << std::strerror(errno);
            continue;
        }
        Node n;
        n.kind = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : S_ISFIFO(st.st_mode) ? 'p'
                 : S_ISREG(st.st_mode)                             ? 'f'
                                                                   : '?';
        n.mode = st.st_mode & 07777;
        n.mtime = int64_t(st.st_mtim.tv_sec);
        n.size = n.kind == 'f' ? uint64_t(st.st_size) : 0;
        n.inode = st.st_ino;
        n.links = st.st_nlink;
        if (n.kind == 'l') {
            char target[4096];
            const ssize_t length = ::readlink(p.c_str(), target, sizeof target);
            n.target.assign(target, size_t(std::max<ssize_t>(length, 0)));
        }
        if (n.kind == 'd')
            below.push_back(rel);
        tree[rel] = n;
    }
    ::closedir(dir);
    for (const std::string &rel : below)
        walkInto(root, rel, tree);
}

// Every entry below `root` (not following links).
Tree walk(const fs::path &root)
{
    Tree tree;
    walkInto(root, "", tree);
    return tree;
}

std::set<std::string> names(const Tree &tree)
{
    std::set<std::string> all;
    for (const auto &[path, node] : tree)
        all.insert(path);
    return all;
}

void setTime(const fs::path &p, int64_t seconds)
{
    const struct timespec t[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Names only Rock Ridge holds: longer than 64 bytes, mixed case, spaces,
// UTF-8, two names that differ only in case.
const std::string kLongName =
    "A Long Mixed-Case Name, with Spaces and UTF-8 (Ünïcödé, 日本語) well beyond sixty-four bytes.txt";
const std::string kLongDir = "Directory With A Rather Long Mixed-Case Name Ω, Longer Than Sixty-Four Bytes";

// The tree every Rock Ridge image is made from. Its directories ten deep
// make genisoimage relocate the deepest ones into rr_moved.
void writeRockRidgeTree(const fs::path &root)
{
    writeFile(root / kLongName, patternBytes(3000, 1));
    writeFile(root / kLongDir / "inside.txt", patternBytes(100, 2));
    writeFile(root / "Readme", patternBytes(10, 3));
    writeFile(root / "README", patternBytes(11, 4));
    fs::path deep = root;
    for (int i = 1; i <= 10; ++i)
        deep /= "Level " + std::to_string(i);
    writeFile(deep / "leaf.txt", patternBytes(77, 5));
    fs::create_symlink("../../..", deep / "up three");
    for (const size_t size : {0, 1, 2047, 2048, 70000})
        writeFile(root / "sizes" / ("size" + std::to_string(size)), patternBytes(size, unsigned(size)));
    writeFile(root / "large.bin", patternBytes(5 * 1024 * 1024 + 3, 6));
    writeFile(root / "target.txt", patternBytes(20, 7));
    writeFile(root / "Docs" / "guide.txt", patternBytes(9000, 8));
    fs::create_symlink("../target.txt", root / "Docs" / "relative");
    fs::create_symlink("/etc/hostname", root / "absolute");
    fs::create_symlink("no such file", root / "dangling");
    fs::create_symlink("Docs", root / "to directory");
    writeFile(root / "hard one", patternBytes(5000, 9));
    fs::create_hard_link(root / "hard one", root / "Docs" / "hard two");
    writeFile(root / "run.sh", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
    writeFile(root / "read-only.txt", patternBytes(30, 10));
    writeFile(root / "private.txt", patternBytes(40, 11));
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0640), 0);
    fs::permissions(root / "run.sh", fs::perms(0751));
    fs::permissions(root / "read-only.txt", fs::perms(0444));
    fs::permissions(root / "private.txt", fs::perms(0640));
    fs::permissions(root / "pipe", fs::perms(0640));
    fs::permissions(root / "Docs", fs::perms(0750));

    // Every entry a date of its own, an hour apart from 2001 on; then dates
    // before 1970 and after 2038 (32-bit time_t) on a few.
    std::vector<fs::path> all;
    for (const auto &e : fs::recursive_directory_iterator(root))
        all.push_back(e.path());
    std::sort(all.begin(), all.end());
    int64_t when = 981173045;
    for (const fs::path &p : all)
        setTime(p, when += 3600);
    setTime(root / "sizes" / "size0", -1);                 // 1969-12-31 23:59:59
    setTime(root / "sizes" / "size1", -305812800);         // 1960-04-23 12:00:00
    setTime(root / "sizes" / "size2047", 2524608000);      // 2050-01-01
    setTime(root / "Docs" / "relative", 2500000000);       // 2049
    setTime(root / "Level 1" / "Level 2", 2200000000);     // 2039, a directory
    setTime(root / "sizes", -1000000000);                  // 1938, a directory
}

// What extract makes of a recorded mode: the permission bits under the
// umask, with the owner's write bit (rwx on a directory).
unsigned extractedMode(const Node &recorded, unsigned umaskBits)
{
    return ((recorded.mode & 0777) & ~umaskBits) | (recorded.kind == 'd' ? 0700u : 0200u);
}

struct RrCase {
    const char *name;
    std::vector<std::string> maker; // before -o
    bool modesNormalised;           // -r: the disc's modes are the maker's, not the source's
    bool hardLinks;                 // the disc records the hard-linked pair as one file
};

const std::vector<RrCase> kRrCases = {
    {"XorrisoR", {"xorriso", "-as", "mkisofs", "-R"}, false, false},
    {"XorrisoRWithJoliet", {"xorriso", "-as", "mkisofs", "-r", "-J"}, true, false},
    {"GenisoimageR", {"genisoimage", "-quiet", "-R"}, false, false},
    {"GenisoimageRWithJoliet",
     {"genisoimage", "-quiet", "-r", "-J", "-joliet-long", "-input-charset", "utf-8"},
     true,
     false},
    {"XorrisoHardLinks", {"xorriso", "-hardlinks", "on", "-as", "mkisofs", "-R"}, false, true},
};

void PrintTo(const RrCase &c, std::ostream *os) { *os << c.name; }

class RockRidgeTool : public ::testing::TestWithParam<RrCase> {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("rock-ridge");
        writeRockRidgeTree(source());
    }
    static void TearDownTestSuite()
    {
        removeTree(source());
        delete scratch_;
        scratch_ = nullptr;
    }
    static fs::path source() { return *scratch_ / "source"; }

    // The image of the source made by the case's maker.
    static fs::path image(const RrCase &c)
    {
        const fs::path iso = *scratch_ / (std::string(c.name) + ".iso");
        if (!fs::exists(iso)) {
            std::vector<std::string> maker = c.maker;
            maker.insert(maker.end(), {"-o", iso.string(), source().string()});
            make(maker, *scratch_ / (std::string(c.name) + ".log"));
        }
        return iso;
    }

    static ScratchDir *scratch_;
};

ScratchDir *RockRidgeTool::scratch_ = nullptr;

// `discfs extract` (under umask 022) and `bsdtar -x -p` of one image.
void extractBoth(const ScratchDir &scratch, const fs::path &iso, const fs::path &mine, const fs::path &theirs)
{
    const ToolResult r = runCapturing(
        scratch, {"sh", "-c", "umask 022 && exec \"$@\"", "sh", toolPath(), "extract", iso.string(), mine.string()});
    EXPECT_EQ(r.status, 0) << "discfs extract " << iso << "\n" << r.err;
    fs::create_directories(theirs);
    const ToolResult b = runCapturing(scratch, {"bsdtar", "-x", "-p", "-f", iso.string(), "-C", theirs.string()});
    if (b.status == 127)
        GTEST_SKIP() << "bsdtar is not installed (scripts/deps.sh installs libarchive-tools)";
    ASSERT_EQ(b.status, 0) << "bsdtar -x " << iso << "\n" << b.err;
}

TEST_P(RockRidgeTool, ExtractionEqualsTheSourceTreeAndBsdtarsExtraction)
{
    const RrCase &c = GetParam();
    const fs::path iso = image(c);
    if (HasFatalFailure())
        return;
    const fs::path mine = *scratch_ / (std::string(c.name) + "-discfs"), theirs = *scratch_ / (std::string(c.name) + "-bsdtar");
    extractBoth(*scratch_, iso, mine, theirs);
    if (IsSkipped() || HasFatalFailure())
        return;

    const Tree src = walk(source()), got = walk(mine), tar = walk(theirs);
    EXPECT_EQ(names(tar), names(src)) << "names extracted by bsdtar";
    EXPECT_EQ(names(got), names(src)) << "names extracted by discfs";
    for (const Tree *t : {&got, &tar})
        for (const auto &[path, node] : *t)
            EXPECT_EQ(path.find("rr_moved"), std::string::npos) << path;

    for (const auto &[path, want] : src) {
        const auto mineAt = got.find(path), tarAt = tar.find(path);
        if (mineAt == got.end())
            continue;
        const Node &n = mineAt->second;
        EXPECT_EQ(n.kind, want.kind) << path;
        EXPECT_EQ(n.size, want.size) << path;
        EXPECT_EQ(n.target, want.target) << path;
        EXPECT_EQ(n.mtime, want.mtime) << "modification time of " << path;
        if (n.kind == 'f' && want.kind == 'f') {
            EXPECT_TRUE(readFile(mine / path) == readFile(source() / path)) << "bytes of " << path;
        }
        if (tarAt == tar.end())
            continue;
        const Node &t = tarAt->second;
        if (want.kind != 'l') {
            // bsdtar -p gives the modes the disc records: the source's with -R.
            if (!c.modesNormalised) {
                EXPECT_EQ(t.mode, want.mode) << "bsdtar's mode of " << path;
            }
            EXPECT_EQ(n.mode, extractedMode(t, 022)) << std::oct << "mode of " << path << ": recorded " << t.mode;
            EXPECT_EQ(n.mode & 0111, t.mode & 0111) << std::oct << "executable bits of " << path;
        }
        EXPECT_EQ(n.kind, t.kind) << path;
        EXPECT_EQ(n.target, t.target) << path;
        if (n.kind == 'f' && t.kind == 'f') {
            EXPECT_TRUE(readFile(mine / path) == readFile(theirs / path)) << "bytes of " << path << " as bsdtar";
        }
    }

    if (c.hardLinks && got.count("hard one") && got.count("Docs/hard two")) {
        const Node &one = got.at("hard one"), &two = got.at("Docs/hard two");
        EXPECT_EQ(one.inode, two.inode) << "the disc records one file under two names";
        EXPECT_EQ(one.links, 2u);
    }
    removeTree(mine);
    removeTree(theirs);
}

// ls -l shows each symbolic link as "name -> target", and the long names whole.
TEST_P(RockRidgeTool, LongListingShowsLinkTargetsAndLongNames)
{
    const fs::path iso = image(GetParam());
    if (HasFatalFailure())
        return;
    const ToolResult r = runTool(*scratch_, {"ls", "-l", iso.string(), "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *line : {"absolute -> /etc/hostname", "dangling -> no such file", "to directory -> Docs"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    EXPECT_NE(r.out.find(kLongName), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kLongDir), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rr_moved"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("RR_MOVED"), std::string::npos) << r.out;
    const std::string runMode = GetParam().modesNormalised ? "-r-xr-xr-x" : "-rwxr-x--x";
    EXPECT_NE(r.out.find(runMode), std::string::npos) << "run.sh's mode\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Makers, RockRidgeTool, ::testing::ValuesIn(kRrCases),
                         [](const ::testing::TestParamInfo<RrCase> &info) { return std::string(info.param.name); });

// ---- zisofs ----

struct ZisofsCase {
    const char *name;
    const char *parameters; // of xorriso's -zisofs
    // xorriso writes the image to stdout as to a sequential medium (the
    // session at sector 0), or into the file as into an overwritable medium:
    // the session at sector 32, its descriptors' volume space counting from
    // there, a copy of them at sector 16.
    bool streamed;
};

const std::vector<ZisofsCase> kZisofsCases = {
    {"Zisofs32k", "level=6:block_size=32k", true},
    {"Zisofs128k", "level=9:block_size=128k", true},
    {"Zisofs2", "level=6:version_2=on:block_size_v2=64k", true},
    {"Zisofs32kSessionAt32", "level=6:block_size=32k", false},
};

void PrintTo(const ZisofsCase &c, std::ostream *os) { *os << c.name; }

class ZisofsTool : public ::testing::TestWithParam<ZisofsCase> {};

// Compressible bytes: runs of a few letters.
std::vector<uint8_t> compressible(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t('a' + (i / 97 + seed) % 8);
    return v;
}

// Files of the --zisofs filter: of exactly one 32 KiB block, of more than
// five blocks, empty, of one byte more than four 128 KiB blocks, and one
// that does not compress.
TEST_P(ZisofsTool, CatAndExtractGiveTheUncompressedBytes)
{
    const ZisofsCase &c = GetParam();
    ScratchDir scratch("zisofs");
    const fs::path src = scratch / "source", iso = scratch / "z.iso";
    const std::map<std::string, std::vector<uint8_t>> files = {
        {"one block", compressible(32768, 1)},
        {"six blocks", compressible(6 * 32768 + 1000, 2)},
        {"empty", {}},
        {"dir/four big blocks", compressible(4 * 131072 + 1, 3)},
        {"dir/noise.bin", patternBytes(100000, 4)},
    };
    for (const auto &[name, bytes] : files)
        writeFile(src / name, bytes);
    const std::vector<std::string> xorriso = {"xorriso", "-report_about", "SORRY", "-outdev",
                                              c.streamed ? "-" : iso.string(), "-map", src.string(), "/", "-zisofs",
                                              c.parameters, "-set_filter_r", "--zisofs", "/", "--", "-commit"};
    const int made = run(xorriso, c.streamed ? iso : scratch / "make.log", scratch / "make.log");
    if (made == 127)
        GTEST_SKIP() << "xorriso is not installed (scripts/deps.sh installs it)";
    ASSERT_EQ(made, 0) << readText(scratch / "make.log");
    // The disc holds the compressed form: the 8-bit tree's file is smaller.
    const ToolResult raw = runCapturing(scratch, {"isoinfo", "-i", iso.string(), "-x", "/SIX_BLOCKS.;1"});
    if (raw.status != 127) {
        EXPECT_GT(raw.out.size(), 0u) << "isoinfo -x: " << raw.err;
        EXPECT_LT(raw.out.size(), files.at("six blocks").size() / 4) << "the filter compressed the file";
    }

    for (const auto &[name, bytes] : files) {
        const ToolResult r = runTool(scratch, {"cat", iso.string(), "/" + name});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_TRUE(r.out == std::string(bytes.begin(), bytes.end()))
            << name << ": " << r.out.size() << " bytes, " << bytes.size() << " expected";
    }
    const ToolResult e = runTool(scratch, {"extract", iso.string(), (scratch / "out").string()});
    EXPECT_EQ(e.status, 0) << e.err;
    size_t extracted = 0;
    for (const auto &entry : fs::recursive_directory_iterator(scratch / "out"))
        extracted += entry.is_regular_file();
    EXPECT_EQ(extracted, files.size());
    for (const auto &[name, bytes] : files)
        EXPECT_TRUE(readFile(scratch / "out" / name) == bytes) << name;

    const ToolResult l = runTool(scratch, {"ls", "-l", iso.string(), "/six blocks"});
    EXPECT_NE(l.out.find(" " + std::to_string(files.at("six blocks").size()) + " "), std::string::npos)
        << "the uncompressed size\n" << l.out;
}

INSTANTIATE_TEST_SUITE_P(Filters, ZisofsTool, ::testing::ValuesIn(kZisofsCases),
                         [](const ::testing::TestParamInfo<ZisofsCase> &info) { return std::string(info.param.name); });

// ---- El Torito ----

struct BootCase {
    const char *name;
    std::vector<std::string> maker; // before -o
    // Where 7zz takes other sizes than the boot catalogue gives: each [BOOT]
    // file's size, its bytes the start of the named boot image.
    std::map<std::string, std::pair<std::string, uint64_t>> pinned;
};

const std::vector<std::string> kXorriso = {"xorriso", "-as", "mkisofs", "-R"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<BootCase> kBootCases = {
    {"NoEmulationFourSectors",
     with(kXorriso, {"-b", "boot/noemu.img", "-c", "boot/boot.cat", "-no-emul-boot", "-boot-load-size", "4"}),
     {}},
    {"Floppy144", with(kXorriso, {"-b", "boot/floppy144.img", "-c", "boot/boot.cat"}), {}},
    {"NoEmulationWithAnAlternative",
     with(kXorriso, {"-b", "boot/noemu.img", "-c", "boot/boot.cat", "-no-emul-boot", "-boot-load-size", "4",
                     "-eltorito-alt-boot", "-b", "boot/alt.img", "-no-emul-boot", "-boot-load-size", "12"}),
     {}},
    {"FloppiesOfTwoSizes",
     with(kXorriso, {"-b", "boot/floppy144.img", "-c", "boot/boot.cat", "-eltorito-alt-boot", "-b",
                     "boot/floppy288.img"}),
     {}},
    {"GenisoimageEltoritoBoot",
     {"genisoimage", "-quiet", "-R", "-eltorito-boot", "boot/noemu.img", "-eltorito-catalog", "boot/boot.cat",
      "-no-emul-boot", "-boot-load-size", "4"},
     {}},
    // 7zz takes more than one sector here; the catalogue says 1 x 512 bytes.
    {"NoEmulationOneSector",
     with(kXorriso, {"-b", "boot/noemu.img", "-c", "boot/boot.cat", "-no-emul-boot", "-boot-load-size", "1"}),
     {{"Boot-NoEmul.img", {"boot/noemu.img", 512}}}},
    // 7zz takes one sector; the partition table's last partition ends at
    // sector 63 + 2000.
    {"HardDisk",
     with(kXorriso, {"-b", "boot/hd.img", "-c", "boot/boot.cat", "-hard-disk-boot"}),
     {{"Boot-HardDisk.img", {"boot/hd.img", (63 + 2000) * 512}}}},
};

void PrintTo(const BootCase &c, std::ostream *os) { *os << c.name; }

class BootTool : public ::testing::TestWithParam<BootCase> {};

// Boot images of their own bytes; the hard disk image carries a partition
// table (MBR) with one partition from sector 63, 2000 sectors long, and
// bytes past its end.
void writeBootTree(const fs::path &root)
{
    writeFile(root / "readme.txt", {'b', 'o', 'o', 't', '\n'});
    writeFile(root / "boot" / "noemu.img", patternBytes(4 * 2048 + 100, 1));
    writeFile(root / "boot" / "alt.img", patternBytes(3 * 2048, 2));
    writeFile(root / "boot" / "floppy144.img", patternBytes(1474560, 3));
    writeFile(root / "boot" / "floppy288.img", patternBytes(2949120, 4));
    std::vector<uint8_t> hd = patternBytes(1536 * 1024, 5);
    const uint8_t partition[16] = {0x80, 0, 2, 0, 0x83, 0xFE, 0xFF, 0xFF, 63, 0, 0, 0, 0xD0, 0x07, 0, 0};
    std::copy(partition, partition + 16, hd.begin() + 446);
    std::fill(hd.begin() + 462, hd.begin() + 510, 0);
    hd[510] = 0x55, hd[511] = 0xAA;
    writeFile(root / "boot" / "hd.img", hd);
}

TEST_P(BootTool, BootImagesEqualThoseSevenZipExtractsOrTheCatalogueSays)
{
    const BootCase &c = GetParam();
    ScratchDir scratch("eltorito");
    const fs::path src = scratch / "source", iso = scratch / "boot.iso";
    writeBootTree(src);
    std::vector<std::string> maker = c.maker;
    maker.insert(maker.end(), {"-o", iso.string(), src.string()});
    make(maker, scratch / "make.log");
    if (HasFatalFailure())
        return;

    const fs::path mine = scratch / "discfs", theirs = scratch / "7zz";
    const ToolResult r = runTool(scratch, {"extract", iso.string(), mine.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const ToolResult z = runCapturing(scratch, {"7zz", "x", "-y", "-o" + theirs.string(), iso.string()});
    if (z.status == 127)
        GTEST_SKIP() << "7zz is not installed (scripts/deps.sh installs 7zip)";
    ASSERT_EQ(z.status, 0) << z.out << z.err;

    const Tree got = walk(mine / "[BOOT]"), want = walk(theirs / "[BOOT]");
    ASSERT_FALSE(want.empty()) << "7zz finds the boot images";
    ASSERT_EQ(names(got), names(want)) << "the [BOOT] files are named as 7zz names them";
    for (const auto &[name, node] : want) {
        const std::vector<uint8_t> bytes = readFile(mine / "[BOOT]" / name);
        const auto pin = c.pinned.find(name);
        if (pin == c.pinned.end()) {
            EXPECT_TRUE(bytes == readFile(theirs / "[BOOT]" / name))
                << name << ": " << bytes.size() << " bytes, 7zz " << node.size;
            continue;
        }
        std::vector<uint8_t> image = readFile(src / pin->second.first);
        image.resize(std::min<size_t>(image.size(), pin->second.second));
        EXPECT_EQ(bytes.size(), pin->second.second) << name << " (7zz: " << node.size << ")";
        EXPECT_TRUE(bytes == image) << name << ": the start of " << pin->second.first;
    }
    // The rest of the disc is the source tree (and the catalogue).
    for (const auto &[path, node] : walk(src)) {
        if (node.kind == 'f') {
            EXPECT_TRUE(readFile(mine / path) == readFile(src / path)) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, BootTool, ::testing::ValuesIn(kBootCases),
                         [](const ::testing::TestParamInfo<BootCase> &info) { return std::string(info.param.name); });

// ---- mount ----

bool mounted(const fs::path &dir)
{
    return readText("/proc/self/mountinfo").find(" " + dir.string() + " ") != std::string::npos;
}

// Unmounts `dir` when the test leaves, however it leaves.
struct Unmounter {
    const ScratchDir &scratch;
    fs::path dir;
    ~Unmounter()
    {
        run({"fusermount3", "-u", dir.string()}, scratch / "unmount.log");
        for (int i = 0; i < 100 && mounted(dir); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (mounted(dir))
            run({"fusermount3", "-u", "-z", dir.string()}, scratch / "unmount.log");
    }
};

// A mounted Rock Ridge image serves the links as recorded (readlink), the
// recorded modes and dates, the relocated directories in their place, and
// the bytes of a file of several megabytes.
class RockRidgeMount : public RockRidgeTool {};

TEST_F(RockRidgeMount, ServesLinksModesAndFiles)
{
    if (!fs::exists("/dev/fuse"))
        GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    for (const RrCase &c : {kRrCases[0], kRrCases[2]}) {
        const fs::path iso = image(c), mnt = *scratch_ / "mnt";
        if (HasFatalFailure())
            return;
        fs::create_directories(mnt);
        const ToolResult r = runTool(*scratch_, {"mount", iso.string(), mnt.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const Unmounter unmount{*scratch_, mnt};
        ASSERT_TRUE(mounted(mnt));
        const Tree src = walk(source()), got = walk(mnt);
        EXPECT_EQ(names(got), names(src)) << c.name;
        for (const auto &[path, want] : src) {
            const auto at = got.find(path);
            if (at == got.end())
                continue;
            EXPECT_EQ(at->second.kind, want.kind) << c.name << " " << path;
            EXPECT_EQ(at->second.target, want.target) << c.name << " " << path;
            if (want.kind != 'l') {
                EXPECT_EQ(at->second.mode, want.mode) << std::oct << c.name << " " << path;
            }
            // libfuse3 on i386 has a 32-bit time_t: dates beyond it are served at its ends.
            EXPECT_EQ(at->second.mtime, std::clamp<int64_t>(want.mtime, INT32_MIN, INT32_MAX)) << c.name << " " << path;
            EXPECT_EQ(at->second.size, want.size) << c.name << " " << path;
        }
        char link[256] = {};
        EXPECT_EQ(::readlink((mnt / "Docs" / "relative").c_str(), link, sizeof link - 1), 13);
        EXPECT_STREQ(link, "../target.txt");
        EXPECT_TRUE(readFile(mnt / "large.bin") == readFile(source() / "large.bin")) << c.name;
        EXPECT_TRUE(readFile(mnt / "to directory" / "guide.txt") == readFile(source() / "Docs" / "guide.txt"))
            << "a link to a directory is followed by the reader";
    }
}

} // namespace
