// ISO 9660 and Joliet images made by xorriso and genisoimage, read through the
// fake drive and the library and compared with the trees they were made from:
// every directory listing, every file's bytes and every file's date.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <sys/stat.h>
#include <tuple>

#include <discfs/cdfs.h>
#include <discfs/entries.h>

#include "host_fixture.h"
#include "interop/source_tree.h"

namespace {

using namespace interop;

// The tree every image is made from: a deep path, a directory of a few
// hundred entries spanning many blocks, an empty file, files of one block and
// of one block plus one byte, a file of many blocks. Names fit ISO 9660
// level 1 (8.3) once uppercased.
void writePlainTree(const fs::path &root)
{
    writeFile(root / "readme", {'h', 'i', '\n'});
    writeFile(root / "empty", {});
    writeFile(root / "one.bin", patternBytes(2048, 1));
    writeFile(root / "onep.bin", patternBytes(2049, 2));
    writeFile(root / "big.bin", patternBytes(300000, 3));
    writeFile(root / "sub" / "a.txt", patternBytes(10, 4));
    writeFile(root / "sub" / "sub2" / "b.txt", patternBytes(4097, 5));
    fs::path deep = root;
    for (int i = 1; i <= 10; ++i)
        deep /= "d" + std::to_string(i);
    writeFile(deep / "leaf.txt", patternBytes(77, 6));
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        writeFile(root / "many" / name, patternBytes(size_t(i % 50), unsigned(i)));
    }
}

// The plain tree and names only Joliet can hold: mixed case, spaces,
// several dots, characters beyond ASCII and beyond Latin-1.
void writeUnicodeTree(const fs::path &root)
{
    writePlainTree(root);
    writeFile(root / "Café au lait.txt", patternBytes(5000, 7));
    writeFile(root / "日本語.txt", patternBytes(2048, 8));
    writeFile(root / "Ωmega", patternBytes(1, 9));
    writeFile(root / "Ünïcode Dir" / "naïve.Long.Name.txt", patternBytes(3000, 10));
}

// The 8-bit name that both makers record for these names: d-characters
// (uppercase), and a file name without an extension keeps its separator dot.
std::string primaryName(const std::string &name, bool directory)
{
    std::string s = name;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (!directory && s.find('.') == std::string::npos)
        s += '.';
    return s;
}

// A path of the Joliet tree as the wide functions take it: 16-bit units,
// most significant byte first, zero-terminated. The names used here are in
// the Basic Multilingual Plane.
std::vector<unsigned short> widePath(const std::string &utf8)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t b = uint8_t(utf8[i]);
        uint32_t c;
        size_t n;
        if (b < 0x80)
            c = b, n = 1;
        else if ((b & 0xE0) == 0xC0)
            c = b & 0x1F, n = 2;
        else
            c = b & 0x0F, n = 3;
        for (size_t k = 1; k < n; ++k)
            c = (c << 6) | (uint8_t(utf8[i + k]) & 0x3F);
        i += n;
        bytes.push_back(uint8_t(c >> 8));
        bytes.push_back(uint8_t(c));
    }
    std::vector<unsigned short> units(bytes.size() / 2 + 1, 0);
    std::memcpy(units.data(), bytes.data(), bytes.size());
    return units;
}

std::string nameFromWide(const unsigned char *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i + 1 < n; i += 2) {
        const uint32_t c = (uint32_t(p[i]) << 8) | p[i + 1];
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

struct Seen {
    std::string name;
    bool directory;
    uint32_t size;
    bool operator<(const Seen &o) const { return std::tie(name, directory) < std::tie(o.name, o.directory); }
    bool operator==(const Seen &o) const
    {
        return name == o.name && directory == o.directory && size == o.size;
    }
};

std::ostream &operator<<(std::ostream &os, const Seen &s)
{
    return os << (s.directory ? "dir " : "file ") << s.name << " (" << s.size << ")";
}

class IsoInterop : public HostFixture {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("iso");
        writePlainTree(*scratch_ / "plain");
        writeUnicodeTree(*scratch_ / "unicode");
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }

    void TearDown() override
    {
        cdfs_umount();
        EXPECT_EQ(heap.liveBlocks(), 0u) << "host blocks left after unmount";
        HostFixture::TearDown();
    }

    // Makes an image of `source` with `maker` (its arguments before -o).
    std::vector<uint8_t> makeImage(std::vector<std::string> maker, const fs::path &source, const std::string &name)
    {
        const fs::path image = *scratch_ / name;
        maker.insert(maker.end(), {"-quiet", "-o", image.string(), source.string()});
        make(maker, *scratch_ / (name + ".log"));
        return readFile(image);
    }

    void mount(std::vector<uint8_t> image, uint32_t sessionStart, uint32_t cacheBytes)
    {
        drive.setImage(std::move(image));
        drive.lastSessionStart = sessionStart;
        ASSERT_EQ(cdfs_mount(&table), 0u);
        if (cacheBytes) {
            cache_.assign(cacheBytes, 0);
            ASSERT_EQ(cdfs_enable_cash(cache_.data(), cacheBytes, cacheBytes / 8192), 0u);
        }
    }

    // The entries of a directory, after checking that its first two are the
    // directory itself and its parent.
    std::vector<Seen> listing(const std::string &path, bool wide, std::vector<int64_t> *dates = nullptr)
    {
        tagCDFS_DIR *dir = nullptr;
        const unsigned long status =
            wide ? cdfs_dopenW(widePath(path).data(), &dir) : cdfs_dopen(path.c_str(), &dir);
        EXPECT_EQ(status, 0u) << "open directory " << path;
        std::vector<Seen> seen;
        if (status != 0)
            return seen;
        tagCDFS_DIR_ENTRY_INFO info;
        for (int index = 0;; ++index) {
            const unsigned long r = cdfs_dread(dir, &info);
            if (r == DFS_NO_MORE_ENTRIES)
                break;
            EXPECT_EQ(r, 0u) << path;
            if (r != 0)
                break;
            const std::string name = wide ? nameFromWide(info.abName, info.dwNameLen)
                                          : std::string(reinterpret_cast<char *>(info.abName), info.dwNameLen);
            const bool directory = (info.bAttributes & 0x02) != 0;
            if (index < 2) {
                EXPECT_EQ(name, index == 0 ? "." : "..") << path;
                EXPECT_TRUE(directory) << path;
                continue;
            }
            // Both makers record ;1 on 8-bit names and no version on Joliet names.
            EXPECT_EQ(info.wVersion, directory || wide ? 0u : 1u) << path << "/" << name;
            seen.push_back({name, directory, info.dwSize});
            if (dates) {
                struct tm t = {};
                t.tm_year = info.wYear - 1900, t.tm_mon = info.bMonth - 1, t.tm_mday = info.bDay;
                t.tm_hour = info.bHour, t.tm_min = info.bMinute, t.tm_sec = info.bSecond;
                dates->push_back(directory ? 0 : int64_t(timegm(&t)) - int64_t(info.bGmtOffset) * 15 * 60);
            }
        }
        EXPECT_EQ(cdfs_dclose(dir), 0u);
        return seen;
    }

    // A file's bytes, read in pieces that do not line up with blocks.
    std::vector<uint8_t> contents(const std::string &path, bool wide)
    {
        tagCDFS_FILE *file = nullptr;
        const unsigned long status = wide ? cdfs_fopenW(widePath(path).data(), &file) : cdfs_fopen(path.c_str(), &file);
        EXPECT_EQ(status, 0u) << "open " << path;
        std::vector<uint8_t> bytes;
        if (status != 0)
            return bytes;
        unsigned char piece[3001];
        for (;;) {
            unsigned long got = 0;
            const unsigned long r = cdfs_fread(file, piece, sizeof piece, &got);
            if (r == DFS_END_OF_FILE)
                break;
            EXPECT_EQ(r, 0u) << path;
            bytes.insert(bytes.end(), piece, piece + got);
            if (r != 0 || got == 0)
                break;
        }
        unsigned long size = 0;
        EXPECT_EQ(cdfs_fsize(file, &size), 0u);
        EXPECT_EQ(size, bytes.size()) << path;
        EXPECT_EQ(cdfs_fclose(file), 0u);
        return bytes;
    }

    // Reads of a few bytes around block boundaries, after seeks from the
    // start, from the current position and from the end.
    void expectPiecesAt(const std::string &path, bool wide, const std::vector<uint8_t> &want)
    {
        tagCDFS_FILE *file = nullptr;
        ASSERT_EQ(wide ? cdfs_fopenW(widePath(path).data(), &file) : cdfs_fopen(path.c_str(), &file), 0u) << path;
        const unsigned long size = static_cast<unsigned long>(want.size());
        for (unsigned long at : {2047ul, 2048ul, 4095ul, 6143ul, size - 5, 1ul}) {
            // Alternate the origins: absolute, relative to the current position, from the end.
            unsigned long pos = 0;
            ASSERT_EQ(cdfs_ftell(file, &pos), 0u);
            const unsigned long whence = at % 3;
            const unsigned long offset = whence == 0 ? at : whence == 1 ? at - pos : at - size;
            ASSERT_EQ(cdfs_fseek(file, offset, whence), 0u);
            unsigned char piece[10];
            unsigned long got = 0;
            ASSERT_EQ(cdfs_fread(file, piece, sizeof piece, &got), 0u) << path << " at " << at;
            ASSERT_EQ(got, std::min<unsigned long>(10, size - at));
            EXPECT_TRUE(std::equal(piece, piece + got, want.begin() + long(at))) << path << " at " << at;
        }
        EXPECT_EQ(cdfs_fclose(file), 0u);
    }

    // Compares the directory `discPath` with `source`, and everything below.
    void expectSameTree(const fs::path &source, const std::string &discPath, bool wide)
    {
        std::vector<Seen> expected;
        std::vector<std::pair<std::string, fs::path>> files, dirs;
        for (const fs::directory_entry &e : fs::directory_iterator(source)) {
            const bool directory = e.is_directory();
            const std::string name = e.path().filename().string();
            const std::string onDisc = wide ? name : primaryName(name, directory);
            expected.push_back({onDisc, directory, directory ? 0u : uint32_t(e.file_size())});
            (directory ? dirs : files).push_back({onDisc, e.path()});
        }
        std::vector<int64_t> dates;
        std::vector<Seen> actual = listing(discPath, wide, &dates);
        for (size_t i = 0; i < actual.size(); ++i) {
            if (actual[i].directory)
                continue;
            for (const auto &f : files) {
                if (f.first != actual[i].name)
                    continue;
                struct stat st;
                ASSERT_EQ(::stat(f.second.c_str(), &st), 0);
                EXPECT_EQ(dates[i], int64_t(st.st_mtime)) << "recorded date of " << discPath << "/" << f.first;
            }
        }
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        ASSERT_EQ(actual, expected) << "listing of " << discPath;
        for (const auto &f : files) {
            const std::vector<uint8_t> want = readFile(f.second);
            EXPECT_EQ(contents(discPath + "/" + f.first, wide), want) << discPath << "/" << f.first;
            if (want.size() > 8192)
                expectPiecesAt(discPath + "/" + f.first, wide, want);
        }
        for (const auto &d : dirs)
            expectSameTree(d.second, discPath + "/" + d.first, wide);
    }

    // Reads the directory `discPath` with discfs_cdfs_dread and every file
    // in it by its entry, and compares each with `source`, and everything below.
    void expectSameFilesByEntry(const fs::path &source, const std::string &discPath, bool wide)
    {
        std::map<std::string, fs::path> sources;
        for (const fs::directory_entry &e : fs::directory_iterator(source)) {
            const std::string name = e.path().filename().string();
            sources[wide ? name : primaryName(name, e.is_directory())] = e.path();
        }
        tagCDFS_DIR *dir = nullptr;
        ASSERT_EQ(wide ? cdfs_dopenW(widePath(discPath).data(), &dir) : cdfs_dopen(discPath.c_str(), &dir), 0u)
            << discPath;
        size_t seen = 0;
        tagCDFS_DIR_ENTRY_INFO info;
        tagDISCFS_CDFS_ENTRY entry;
        for (unsigned long r; (r = discfs_cdfs_dread(dir, &info, &entry)) != DFS_NO_MORE_ENTRIES;) {
            ASSERT_EQ(r, 0u) << discPath;
            const std::string name = wide ? nameFromWide(info.abName, info.dwNameLen)
                                          : std::string(reinterpret_cast<char *>(info.abName), info.dwNameLen);
            if (entry.dwIndex < 2)
                continue;
            ASSERT_EQ(sources.count(name), 1u) << discPath << "/" << name;
            ++seen;
            if (info.bAttributes & 0x02) {
                expectSameFilesByEntry(sources[name], discPath + "/" + name, wide);
                continue;
            }
            tagCDFS_FILE *file = nullptr;
            ASSERT_EQ(discfs_cdfs_fopen_entry(dir, &entry, &file), 0u) << discPath << "/" << name;
            std::vector<uint8_t> bytes(info.dwSize + 1);
            unsigned long got = 0;
            const unsigned long read = cdfs_fread(file, bytes.data(), static_cast<unsigned long>(bytes.size()), &got);
            EXPECT_EQ(read, bytes.size() > 1 ? 0u : unsigned(DFS_END_OF_FILE)) << discPath << "/" << name;
            bytes.resize(got);
            EXPECT_EQ(bytes, readFile(sources[name])) << discPath << "/" << name;
            EXPECT_EQ(cdfs_fclose(file), 0u);
        }
        EXPECT_EQ(seen, sources.size()) << discPath;
        EXPECT_EQ(cdfs_dclose(dir), 0u);
    }

    static ScratchDir *scratch_;
    std::vector<uint8_t> cache_;
};

ScratchDir *IsoInterop::scratch_ = nullptr;

// Which trees of the image are compared: the 8-bit tree of the plain source,
// the Joliet tree of the Unicode source, or both trees of the plain source.
enum class Trees { Primary, Joliet, Both };

struct MakerCase {
    const char *name;
    std::vector<std::string> maker;
    Trees trees;
};

const std::vector<MakerCase> kMakers = {
    {"XorrisoLevel1", {"xorriso", "-as", "mkisofs", "-iso-level", "1"}, Trees::Primary},
    {"GenisoimageLevel1", {"genisoimage", "-iso-level", "1", "-D"}, Trees::Primary},
    {"XorrisoLevel3", {"xorriso", "-as", "mkisofs", "-iso-level", "3"}, Trees::Primary},
    {"GenisoimageLevel3", {"genisoimage", "-iso-level", "3", "-D"}, Trees::Primary},
    {"XorrisoJoliet", {"xorriso", "-as", "mkisofs", "-J", "-input-charset", "utf-8"}, Trees::Joliet},
    {"GenisoimageJoliet", {"genisoimage", "-J", "-D", "-input-charset", "utf-8"}, Trees::Joliet},
    {"XorrisoJolietLevel3", {"xorriso", "-as", "mkisofs", "-iso-level", "3", "-J", "-input-charset", "utf-8"},
     Trees::Joliet},
    {"XorrisoBothTrees", {"xorriso", "-as", "mkisofs", "-iso-level", "1", "-J"}, Trees::Both},
    {"GenisoimageBothTrees", {"genisoimage", "-iso-level", "1", "-J", "-D"}, Trees::Both},
};

class IsoMakers : public IsoInterop, public ::testing::WithParamInterface<std::tuple<MakerCase, uint32_t>> {
protected:
    // Makes the case's image, mounts it and compares each tree the case
    // reads with the source tree: by path, or `byEntry`.
    void compareTrees(bool byEntry)
    {
        const MakerCase &c = std::get<0>(GetParam());
        const uint32_t cacheBytes = std::get<1>(GetParam());
        const fs::path source = *scratch_ / (c.trees == Trees::Joliet ? "unicode" : "plain");
        const std::string name = std::string(c.name) + (byEntry ? "-entries-" : "-") + std::to_string(cacheBytes);
        const std::vector<uint8_t> image = makeImage(c.maker, source, name + ".iso");
        ASSERT_FALSE(HasFatalFailure());
        mount(image, 0, cacheBytes);
        ASSERT_FALSE(HasFatalFailure());
        for (bool wide : {false, true}) {
            if (c.trees == (wide ? Trees::Primary : Trees::Joliet))
                continue;
            if (byEntry)
                expectSameFilesByEntry(source, "/CDROM", wide);
            else
                expectSameTree(source, "/CDROM", wide);
        }
    }
};

TEST_P(IsoMakers, EveryListingAndEveryFileMatchTheSourceTree) { compareTrees(false); }

// The same trees read with discfs_cdfs_dread, every file opened by its entry.
TEST_P(IsoMakers, EveryFileOpensByItsEntryWithTheSourceTreesBytes) { compareTrees(true); }

INSTANTIATE_TEST_SUITE_P(Images, IsoMakers,
                         ::testing::Combine(::testing::ValuesIn(kMakers), ::testing::Values(0u, 65536u)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "WithCallerCache" : "WithoutCache");
                         });

// A second session appended by xorriso (-M imports the first session's tree,
// -C places the new one after it): mounted at the second session's start the
// volume holds both trees, with the old files read from the first session's
// extents; mounted at 0 it is the first session alone.
TEST_F(IsoInterop, AppendedSessionIsReadFromTheSessionStartTheDriveReports)
{
    const fs::path first = *scratch_ / "session1", second = *scratch_ / "session2", both = *scratch_ / "both";
    writeFile(first / "first.txt", patternBytes(5000, 11));
    writeFile(first / "keep" / "k.txt", patternBytes(2049, 12));
    writeFile(second / "second.txt", patternBytes(7000, 13));
    writeFile(second / "added" / "a.txt", patternBytes(2048, 14));
    fs::copy(first, both, fs::copy_options::recursive);
    fs::copy(second, both, fs::copy_options::recursive);

    const std::vector<std::string> xorriso = {"xorriso", "-as", "mkisofs", "-J", "-input-charset", "utf-8"};
    std::vector<uint8_t> image = makeImage(xorriso, first, "session1.iso");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(image.size() % 2048, 0u);
    const uint32_t start = uint32_t(image.size() / 2048);

    std::vector<std::string> append = xorriso;
    append.insert(append.end(), {"-M", (*scratch_ / "session1.iso").string(), "-C", "0," + std::to_string(start)});
    const std::vector<uint8_t> part = makeImage(append, second, "session2.iso");
    ASSERT_FALSE(HasFatalFailure());
    image.insert(image.end(), part.begin(), part.end());

    mount(image, start, 0);
    ASSERT_FALSE(HasFatalFailure());
    const auto firstRead = std::find_if(drive.commands.begin(), drive.commands.end(),
                                        [](const fake::Command &c) { return c.opcode == 0x28; });
    ASSERT_NE(firstRead, drive.commands.end());
    EXPECT_EQ(firstRead->lba, start + 16) << "the descriptor scan starts 16 sectors into the last session";
    expectSameTree(both, "/CDROM", true);
    cdfs_umount();

    mount(image, 0, 0);
    ASSERT_FALSE(HasFatalFailure());
    expectSameTree(first, "/CDROM", true);
}

} // namespace
