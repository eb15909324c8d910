// A file of 4 GiB + 1 MiB that xorriso records in two extents (ISO 9660
// level 3), on the one image that tests/interop/big_image.sh makes per test
// run (the ctest fixture big_image): `discfs ls -l` and `--json` show its
// true size, `discfs cat` streams every byte of it, `discfs extract` writes
// it whole (by reads and by --copy-range), `discfs mount` serves it; the
// published functions behave as before on it (the open refuses it with 3,
// the directory read shows 0xFFFFFFFF) while the extension opens it with its
// true size and reads across the 4 GiB boundary. Each test is its own ctest
// entry (tests/CMakeLists.txt names them), so they run side by side.
#define _FILE_OFFSET_BITS 64 // the image and the extracted file are above 4 GiB
#define _TIME_BITS 64

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <discfs/bigfile.h>
#include <discfs/cdfs.h>
#include <discfs/entries.h>

#include "host_fixture.h"
#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

constexpr uint64_t kHugeSize = 4295999488ull; // 4 GiB + 1 MiB

fs::path fixtureDir()
{
    const char *build = std::getenv("DISCFS_BINARY_DIR");
    return fs::path(build ? build : ".") / "interop-big";
}

// The byte at `offset` of the source file where its pattern lies: each 16
// bytes hold their offset and its complement, little-endian.
uint8_t patternAt(uint64_t offset)
{
    const uint64_t base = offset & ~uint64_t(15);
    const uint64_t word = (offset & 8) ? ~base : base;
    return uint8_t(word >> (8 * (offset & 7)));
}

class FourGiBFile : public HostFixture {
protected:
    void SetUp() override
    {
        if (fs::exists(fixtureDir() / "skip"))
            GTEST_SKIP() << readText(fixtureDir() / "skip");
        if (!fs::exists(image()))
            GTEST_SKIP() << image() << " is made by the ctest fixture big_image (ctest -R interop_big)";
    }
    static fs::path image() { return fixtureDir() / "big.iso"; }
    static fs::path source() { return fixtureDir() / "source" / "huge.bin"; }

    ScratchDir scratch{"big-file"};
};

TEST_F(FourGiBFile, ListingShowsTheTrueSize)
{
    ToolResult r = runTool(scratch, {"ls", "-l", image().string(), "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" " + std::to_string(kHugeSize) + " "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("huge.bin"), std::string::npos) << r.out;
    r = runTool(scratch, {"ls", "--json", image().string(), "/huge.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"size\": " + std::to_string(kHugeSize)), std::string::npos) << r.out;
}

// The bytes go through a pipe into sha256sum, never held whole.
TEST_F(FourGiBFile, CatStreamsEveryByte)
{
    const fs::path status = scratch / "cat.status";
    const ToolResult r = runCapturing(scratch, {"sh", "-c", "{ \"$1\" cat \"$2\" /huge.bin; echo $? >\"$3\"; } | sha256sum",
                                                "sh", toolPath(), image().string(), status.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readText(status), "0\n") << r.err;
    EXPECT_EQ(r.out.substr(0, 64), readText(fixtureDir() / "huge.sha256").substr(0, 64)) << r.err;
}

// By the library's reads and by copy_file_range from the image; each copy
// is removed before the next is written.
TEST_F(FourGiBFile, ExtractWritesItByteForByte)
{
    for (const std::vector<std::string> &options : {std::vector<std::string>{"-q"}, {"-q", "--copy-range"}}) {
        const fs::path dest = scratch / "out";
        std::vector<std::string> args = {"extract"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {image().string(), dest.string()});
        const ToolResult r = runTool(scratch, args);
        EXPECT_EQ(r.status, 0) << joined(args) << r.err;
        struct stat st;
        ASSERT_EQ(::stat((dest / "huge.bin").c_str(), &st), 0) << joined(args);
        EXPECT_EQ(uint64_t(st.st_size), kHugeSize);
        EXPECT_EQ(run({"cmp", (dest / "huge.bin").string(), source().string()}, scratch / "cmp.log"), 0)
            << joined(args) << readText(scratch / "cmp.log");
        EXPECT_EQ(readText(dest / "sub" / "after.txt"), "after the big file\n");
        EXPECT_EQ(readText(dest / "small.txt"), "small\n");
        fs::remove_all(dest);
    }
}

bool mounted(const fs::path &dir)
{
    return readText("/proc/self/mountinfo").find(" " + dir.string() + " ") != std::string::npos;
}

// The mount serves the true size and the bytes across the end of the first
// extent, across 4 GiB and at the end (no whole read: that is cat's test).
TEST_F(FourGiBFile, MountServesItsSizeAndBytes)
{
    if (!fs::exists("/dev/fuse"))
        GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    const fs::path mnt = scratch / "mnt";
    fs::create_directories(mnt);
    const ToolResult r = runTool(scratch, {"mount", image().string(), mnt.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    EXPECT_EQ(::stat((mnt / "huge.bin").c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), kHugeSize);
    const int fd = ::open((mnt / "huge.bin").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    for (const uint64_t at : {uint64_t(4294965248ull - 100), (1ull << 32) - 1000, kHugeSize - 3000}) {
        unsigned char bytes[3001];
        const ssize_t got = fd < 0 ? -1 : ::pread(fd, bytes, sizeof bytes, off_t(at));
        ASSERT_EQ(uint64_t(got), std::min<uint64_t>(sizeof bytes, kHugeSize - at)) << at;
        for (ssize_t i = 0; i < got; ++i)
            ASSERT_EQ(bytes[i], patternAt(at + uint64_t(i))) << "byte " << at + uint64_t(i);
    }
    if (fd >= 0)
        ::close(fd);
    run({"fusermount3", "-u", mnt.string()}, scratch / "unmount.log");
    if (mounted(mnt))
        run({"fusermount3", "-u", "-z", mnt.string()}, scratch / "unmount.log");
}

// The image's non-zero sectors on the fake drive (its zero sectors read as
// zeros), found through the file's data extents, so the 4 GiB stay on disk.
void loadImage(fake::FakeDrive &drive, const fs::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << path;
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    drive.capacityOverride = int64_t((uint64_t(st.st_size) + 2047) / 2048);
    std::vector<uint8_t> chunk(1 << 20);
    off_t at = 0;
    while ((at = ::lseek(fd, at, SEEK_DATA)) >= 0) {
        const off_t end = ::lseek(fd, at, SEEK_HOLE);
        at &= ~off_t(2047);
        for (; at < end; at += off_t(chunk.size())) {
            const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), at);
            ASSERT_GT(got, 0);
            for (ssize_t s = 0; s < got; s += 2048) {
                const auto first = chunk.begin() + s, last = first + std::min<ssize_t>(2048, got - s);
                if (std::any_of(first, last, [](uint8_t b) { return b != 0; })) {
                    std::vector<uint8_t> sector(first, last);
                    sector.resize(2048);
                    drive.sparse[uint32_t((at + s) / 2048)] = sector;
                }
            }
        }
    }
    ::close(fd);
}

TEST_F(FourGiBFile, PublishedCallsAreUnchangedAndTheExtensionReadsItWhole)
{
    loadImage(drive, image());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(cdfs_mount(&table), 0u);

    tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(1);
    EXPECT_EQ(cdfs_fopen("/CDROM/HUGE.BIN", &file), unsigned(DFS_SIZE_RANGE));
    EXPECT_EQ(file, nullptr);

    tagCDFS_DIR *dir = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM", &dir), 0u);
    tagCDFS_DIR_ENTRY_INFO info;
    tagDISCFS_CDFS_ENTRY entry;
    bool seen = false;
    while (discfs_cdfs_dread(dir, &info, &entry) == 0) {
        if (std::string(reinterpret_cast<char *>(info.abName), info.dwNameLen) != "HUGE.BIN")
            continue;
        seen = true;
        EXPECT_EQ(info.dwSize, 0xFFFFFFFFul) << "the published record";
        EXPECT_EQ(entry.qwSize, kHugeSize);
        EXPECT_EQ(entry.dwRecordCount, 2u);
        file = nullptr;
        EXPECT_EQ(discfs_cdfs_fopen_entry(dir, &entry, &file), unsigned(DFS_SIZE_RANGE));

        tagDISCFS_CDFS_FILE64 *big = nullptr;
        ASSERT_EQ(discfs_cdfs_fopen64_entry(dir, &entry, &big), 0u);
        unsigned long long size = 0;
        EXPECT_EQ(discfs_cdfs_fsize64(big, &size), 0u);
        EXPECT_EQ(size, kHugeSize);
        // Across the end of the first extent (4 GiB - 2048), across 4 GiB, the last bytes.
        for (const uint64_t at : {uint64_t(4294965248ull - 100), (1ull << 32) - 1000, kHugeSize - 3000}) {
            ASSERT_EQ(discfs_cdfs_fseek64(big, (long long)at, 0), 0u);
            unsigned char bytes[3001];
            unsigned long got = 0;
            ASSERT_EQ(discfs_cdfs_fread64(big, bytes, sizeof bytes, &got), 0u) << at;
            ASSERT_EQ(got, std::min<uint64_t>(sizeof bytes, kHugeSize - at)) << at;
            for (unsigned long i = 0; i < got; ++i)
                ASSERT_EQ(bytes[i], patternAt(at + i)) << "byte " << at + i;
        }
        unsigned long long pos = 0;
        EXPECT_EQ(discfs_cdfs_ftell64(big, &pos), 0u);
        EXPECT_EQ(pos, kHugeSize);
        EXPECT_EQ(discfs_cdfs_fclose64(big), 0u);
    }
    EXPECT_TRUE(seen) << "HUGE.BIN in the root";
    EXPECT_EQ(cdfs_dclose(dir), 0u);
    cdfs_umount();
    EXPECT_EQ(heap.liveBlocks(), 0u) << "host blocks left after unmount";
}

} // namespace
