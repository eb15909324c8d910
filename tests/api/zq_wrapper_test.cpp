// The platform wrapper over a bridge disc (ISO 9660 and UDF on one image, made
// by genisoimage): host record, packet adapter, entry copies, stream tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include <discfs/zq.h>

#include "host_fixture.h"

namespace {

// Each test mounts a bridge image through the wrapper's ZQ calls on a simulated drive and compares
// what comes back with the known file bytes or with the library's own answers. Commands travel
// from the library through the wrapper's adapter to hostPacket, which notes the call in g_lastCall
// and hands it to the drive whose address was given to the mount as user data. The fixture fills
// the host table before a test and afterwards unmounts both sides, then checks that the shared
// global record is null and no host block is left.
struct HostCall {
    int handle = -1;
    unsigned long user = 0;
    unsigned calls = 0;
};
HostCall g_lastCall;

int hostPacket(int handle, const unsigned char *cdb, unsigned char *buffer, unsigned long length,
               unsigned long user)
{
    g_lastCall.handle = handle;
    g_lastCall.user = user;
    ++g_lastCall.calls;
    // The cast holds only if the mount was given user(); the tests that pass 0 expect a refusal
    // before any command is sent.
    return reinterpret_cast<fake::FakeDrive *>(user)->execute(cdb, buffer, length);
}

std::vector<uint8_t> fileBytes(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    // The pattern repeats every 253 bytes, which does not divide 2048, so a misplaced sector
    // shows. With seed 1, byte 0 is 1 and byte 2048 is (63488 + 1) % 253 = 239.
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 31 + seed) % 253);
    return v;
}

// A small bridge image: A.TXT (3000 bytes), DIR/B.BIN (5000 bytes), EMPTY.DAT.
const std::vector<uint8_t> &bridgeImage()
{
    static std::vector<uint8_t> image;
    // The image is built once per process and shared by the tests. After a failed build it is
    // still empty, so the next call tries again.
    if (!image.empty())
        return image;
    const char *base = std::getenv("DISCFS_BINARY_DIR");
    std::string dir = std::string(base ? base : "/tmp") + "/zq_wrapper_test";
    std::string tree = dir + "/tree";
    // Clearing the directory first keeps files of an interrupted run out of the new image.
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + tree + "/DIR'").c_str());
    // The stream is a temporary, closed at the end of the statement, so each file is complete on
    // disk before genisoimage reads it.
    auto write = [](const std::string &path, const std::vector<uint8_t> &bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    };
    write(tree + "/A.TXT", fileBytes(3000, 1));
    write(tree + "/DIR/B.BIN", fileBytes(5000, 2));
    write(tree + "/EMPTY.DAT", {});
    const std::string iso = dir + "/bridge.iso";
    const std::string cmd = "genisoimage -quiet -udf -V WRAPTEST -o '" + iso + "' '" + tree + "'";
    if (std::system(cmd.c_str()) != 0)
        return image;
    std::ifstream in(iso, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::system(("rm -rf '" + dir + "'").c_str());
    return image;
}

// Callers pass data() of the returned temporary straight into a call; the pointer is valid only
// until that full expression ends, so it must not be stored.
std::vector<unsigned short> wide(const char *s)
{
    std::vector<unsigned short> v;
    for (; *s; ++s)
        v.push_back(ut_chr2MSBwchr(*s));
    v.push_back(0);
    return v;
}

// The stream tables receive the address of this object, not the handle itself, so the handle must
// stay the first member.
struct Stream {
    unsigned long handle; // the first word of the host's stream object
};

class Wrapper : public HostFixture {
protected:
    void SetUp() override
    {
        const std::vector<uint8_t> &image = bridgeImage();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_FALSE(image.empty()) << "genisoimage could not make the bridge image";
        drive.setImage(image);
        ops.pfnPacketCommand = hostPacket;
        // Both functions come from the counting heap, which is what lets the tests check
        // allocations() and liveBlocks().
        ops.pfnMalloc = heap.mallocFunction();
        ops.pfnFree = heap.freeFunction();
        ops.dwHostWord = 0xC0FFEE;
        // The record of calls is global and outlives a test, so counts must start again from zero.
        g_lastCall = HostCall();
    }
    void TearDown() override
    {
        // A null record unmounts without releasing the host's block, so a test that mounts must
        // pass its record to an unmount or free it, or the block count below fails.
        ZQcdfs_umount(nullptr);
        ZQudfs_umount(nullptr);
        EXPECT_EQ(g_cdfs_udf_volume, nullptr);
        EXPECT_EQ(heap.liveBlocks(), 0u) << "host blocks outstanding after unmount";
        HostFixture::TearDown();
    }
    unsigned long user() const { return reinterpret_cast<unsigned long>(&drive); }

    tagZQ_HOST_OPERATIONS ops;
    tagZQ_HOST_RECORD *record = nullptr;
};

TEST_F(Wrapper, MountRefusesMissingPointersBeforeAllocating)
{
    EXPECT_EQ(ZQcdfs_mount(nullptr, &record, 0), ZQ_NULL_ARGUMENT);
    EXPECT_EQ(ZQudfs_mount(nullptr, &record, 0), ZQ_NULL_ARGUMENT);
    EXPECT_EQ(ZQcdfs_mount(&ops, nullptr, 0), ZQ_NULL_ARGUMENT);
    tagZQ_HOST_OPERATIONS noMalloc = ops;
    // Only the copy loses its malloc, so the table of the fixture stays usable.
    noMalloc.pfnMalloc = nullptr;
    EXPECT_EQ(ZQudfs_mount(&noMalloc, &record, 0), ZQ_NULL_ARGUMENT);
    EXPECT_EQ(heap.allocations(), 0u);
    EXPECT_EQ(g_lastCall.calls, 0u);
}

TEST_F(Wrapper, RefusedDiscReleasesTheHostRecord)
{
    // 600 zeroed sectors reach past sector 16, where ISO 9660 descriptors start, and sector 256, a
    // UDF anchor location, so both places exist but hold nothing to recognise.
    drive.setImage(std::vector<uint8_t>(600 * 2048));
    for (auto mount : {ZQcdfs_mount, ZQudfs_mount}) {
        // The non-null start value proves that the failed mount itself writes null.
        record = reinterpret_cast<tagZQ_HOST_RECORD *>(1);
        EXPECT_EQ(mount(&ops, &record, user()), ZQ_FAILURE);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(g_cdfs_udf_volume, nullptr);
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

TEST_F(Wrapper, IsoMountFillsTheRecordAndPassesTheUserData)
{
    ASSERT_EQ(ZQcdfs_mount(&ops, &record, user()), ZQ_SUCCESS);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(g_cdfs_udf_volume, record);
    EXPECT_EQ(record->dwUserData, user());
    EXPECT_EQ(record->pfnPacketCommand, hostPacket);
    EXPECT_EQ(record->pfnFree, ops.pfnFree);
    EXPECT_EQ(record->dwHostWord, 0xC0FFEEu);
    EXPECT_EQ(record->Callbacks.pfnMalloc, ops.pfnMalloc);
    EXPECT_EQ(g_lastCall.user, user()) << "user data is the fifth argument";
    EXPECT_EQ(g_lastCall.handle, 0);
    // The adapter reduces the command handle to its low 8 bits.
    unsigned char cdb[12] = {0x25};
    unsigned char reply[8];
    // The call goes through the record's four-argument callback, which adds the user data. 0x1FF &
    // 0xFF gives 0xFF.
    EXPECT_EQ(record->Callbacks.pfnPacketCommand(0x1FF, cdb, reply, 8), 0);
    EXPECT_EQ(g_lastCall.handle, 0xFF);
    EXPECT_EQ(ZQcdfs_umount(record), ZQ_SUCCESS);
}

TEST_F(Wrapper, IsoStreamReadsSeeksAndRefusesWrites)
{
    ASSERT_EQ(ZQcdfs_mount(&ops, &record, user()), ZQ_SUCCESS);
    tagCDFS_FILE *file = nullptr;
    ASSERT_EQ(ZQcdfs_fopen("/CDROM/A.TXT", &file), ZQ_SUCCESS);
    Stream s{reinterpret_cast<unsigned long>(file)};
    std::vector<uint8_t> got(4000);
    EXPECT_EQ(pcdfsFileOps->pfnRead(&s, got.data(), 4000), 3000);
    got.resize(3000);
    EXPECT_EQ(got, fileBytes(3000, 1));
    EXPECT_EQ(pcdfsFileOps->pfnRead(&s, got.data(), 10), -1) << "the ISO read at the end reports 9";
    EXPECT_EQ(pcdfsFileOps->pfnWrite(&s, got.data(), 10), ZQ_NOT_SUPPORTED);

    long long offset = -5;
    unsigned long pos = 0;
    // Origin 2 counts from the end, so the position becomes 3000 - 5 = 2995.
    EXPECT_EQ(pcdfsFileOps->pfnSeek(&s, &offset, 2), 0);
    EXPECT_EQ(cdfs_ftell(file, &pos), 0u);
    EXPECT_EQ(pos, 2995u) << "-5 reaches the library as -5";
    // Two cases have an origin outside 0 to 2; the others have an offset that does not fit in
    // signed 32 bits. Cut to 32 bits, 2^32 + 1 would pass as 1, and -2^31 - 1 as 2147483647.
    struct Refused {
        long long offset;
        long origin;
    } refused[] = {{0, 3}, {0, -1}, {(1ll << 32) + 1, 0}, {1ll << 31, 0}, {(1ll << 32), 1}, {-(1ll << 31) - 1, 1}};
    for (const Refused &r : refused) {
        long long o = r.offset;
        EXPECT_EQ(pcdfsFileOps->pfnSeek(&s, &o, r.origin), ZQ_OUT_OF_RANGE) << r.offset << " origin " << r.origin;
    }
    EXPECT_EQ(pcdfsFileOps->pfnSeek(&s, nullptr, 0), ZQ_OUT_OF_RANGE);
    EXPECT_EQ(cdfs_ftell(file, &pos), 0u);
    EXPECT_EQ(pos, 2995u) << "a refused seek does not move the stream";
    // The largest signed 32-bit offset is accepted although the file has 3000 bytes: the range
    // check concerns the width of the offset, not the file size.
    offset = 0x7FFFFFFF;
    EXPECT_EQ(pcdfsFileOps->pfnSeek(&s, &offset, 0), 0);
    EXPECT_EQ(pcdfsFileOps->pfnClose(&s), 0);
    EXPECT_EQ(ZQcdfs_umount(record), ZQ_SUCCESS);
}

TEST_F(Wrapper, IsoDirectoryEntriesAreCopiedFieldByField)
{
    ASSERT_EQ(ZQcdfs_mount(&ops, &record, user()), ZQ_SUCCESS);
    EXPECT_EQ(ZQcdfs_dread(nullptr, nullptr), ZQ_NULL_ARGUMENT);
    tagCDFS_DIR *dir = nullptr, *again = nullptr;
    ASSERT_EQ(ZQcdfs_dopen("/CDROM", &dir), ZQ_SUCCESS);
    // A second handle on the same directory is read directly through the library, in step with the
    // first, so entry i of one matches entry i of the other.
    ASSERT_EQ(cdfs_dopen("/CDROM", &again), 0u);
    for (int i = 0; i < 8; ++i) {
        tagCDFS_DIR_ENTRY_INFO viaWrapper, direct;
        // The filler makes any byte the wrapper fails to write show up in the comparison, which
        // also covers the read that ends the listing.
        std::memset(&viaWrapper, 0x77, sizeof viaWrapper);
        const long status = ZQcdfs_dread(dir, &viaWrapper);
        const unsigned long libStatus = cdfs_dread(again, &direct);
        EXPECT_EQ(status, CFDS_TO_ZQ_STATUS(libStatus));
        EXPECT_EQ(std::memcmp(&viaWrapper, &direct, sizeof direct), 0) << "entry " << i;
        if (libStatus)
            break;
    }
    EXPECT_EQ(ZQcdfs_dclose(dir), ZQ_SUCCESS);
    EXPECT_EQ(cdfs_dclose(again), 0u);
    EXPECT_EQ(ZQcdfs_umount(record), ZQ_SUCCESS);
}

TEST_F(Wrapper, IsoReadsFailOnceTheWrapperMountIsGone)
{
    ASSERT_EQ(ZQcdfs_mount(&ops, &record, user()), ZQ_SUCCESS);
    tagCDFS_FILE *file = nullptr;
    ASSERT_EQ(cdfs_fopen("/CDROM/DIR/B.BIN", &file), 0u);
    // Unmounting the (absent) UDF side clears the one host record both share.
    EXPECT_EQ(ZQudfs_umount(nullptr), ZQ_SUCCESS);
    EXPECT_EQ(g_cdfs_udf_volume, nullptr);
    // The count is taken after the unmount, so any later command would change it.
    const unsigned calls = g_lastCall.calls;
    std::vector<uint8_t> got(5000);
    unsigned long n = 0;
    EXPECT_EQ(cdfs_fread(file, got.data(), 5000, &n), 13u) << "no stale buffer bytes reported as data";
    EXPECT_EQ(g_lastCall.calls, calls) << "the host is not called";
    EXPECT_EQ(cdfs_fclose(file), 0u);
    ops.pfnFree(record); // the host record was not passed in, so it is the caller's to release
    // The ISO volume stayed mounted in the library when the shared record was cleared, so it needs
    // its own unmount.
    EXPECT_EQ(cdfs_umount(), 0u);
}

TEST_F(Wrapper, UdfStreamAndEntryRecord)
{
    ASSERT_EQ(ZQudfs_mount(&ops, &record, user()), ZQ_SUCCESS);
    EXPECT_EQ(g_lastCall.user, user());
    unsigned long handle = 0;
    ASSERT_EQ(ZQudfs_fopen(wide("/CDROM/DIR/B.BIN").data(), &handle), ZQ_SUCCESS);
    Stream s{handle};
    std::vector<uint8_t> got(6000);
    EXPECT_EQ(pudfsFileOps->pfnRead(&s, got.data(), 6000), 5000);
    got.resize(5000);
    EXPECT_EQ(got, fileBytes(5000, 2));
    EXPECT_EQ(pudfsFileOps->pfnRead(&s, got.data(), 10), 0) << "the UDF read at the end succeeds with 0";
    EXPECT_EQ(pudfsFileOps->pfnWrite(&s, got.data(), 10), ZQ_NOT_SUPPORTED);
    long long offset = -5;
    unsigned long long pos = 0;
    EXPECT_EQ(pudfsFileOps->pfnSeek(&s, &offset, 2), 0);
    EXPECT_EQ(ZQudfs_ftell(handle, &pos), ZQ_SUCCESS);
    EXPECT_EQ(pos, 4995u);
    offset = 3;
    EXPECT_EQ(pudfsFileOps->pfnSeek(&s, &offset, 3), ZQ_OUT_OF_RANGE);
    EXPECT_EQ(pudfsFileOps->pfnClose(&s), 0);

    EXPECT_EQ(ZQudfs_dread(0, nullptr), ZQ_NULL_ARGUMENT);
    unsigned long dir = 0;
    ASSERT_EQ(ZQudfs_dopen(wide("/CDROM/DIR").data(), &dir), ZQ_SUCCESS);
    bool sawFile = false;
    for (int i = 0; i < 4; ++i) {
        tagUDFS_DIR_ENTRY_INFO e;
        std::memset(&e, 0x77, sizeof e);
        const long status = ZQudfs_dread(dir, &e);
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&e);
        // These bytes held 0x77 before the call, so zero means the wrapper wrote them. The check
        // comes before the status test and so covers a failing read too.
        for (int z : {1, 21, 22, 23, 36, 37, 38, 39, 1079})
            EXPECT_EQ(b[z], 0) << "byte " << z << " of entry " << i;
        if (status != ZQ_SUCCESS)
            break;
        // Name lengths count bytes of two-byte characters: B.BIN gives 5 * 2 = 10 and DIR gives 3
        // * 2 = 6. The terminator is not counted.
        if (e.dwNameLen == 10 && std::memcmp(e.abName, wide("B.BIN").data(), 10) == 0) {
            sawFile = true;
            EXPECT_EQ(e.qwSize, 5000u);
            EXPECT_EQ(e.dwDirNameLen, 6u);
        }
    }
    EXPECT_TRUE(sawFile);
    EXPECT_EQ(ZQudfs_dclose(dir), ZQ_SUCCESS);
    EXPECT_EQ(ZQudfs_umount(record), ZQ_SUCCESS);
    EXPECT_EQ(g_UdfsVol, nullptr);
}

TEST_F(Wrapper, UdfUnmountWithoutARecordStillUnmounts)
{
    ASSERT_EQ(ZQudfs_mount(&ops, &record, user()), ZQ_SUCCESS);
    ops.pfnFree(record); // the host let go of its record itself
    // Passing null instead of the freed pointer keeps the block from being released twice.
    EXPECT_EQ(ZQudfs_umount(nullptr), ZQ_SUCCESS);
    EXPECT_EQ(g_UdfsVol, nullptr);
    unsigned long handle = 0;
    EXPECT_EQ(ZQudfs_fopen(wide("/CDROM/A.TXT").data(), &handle), ZQ_FAILURE);
}

TEST_F(Wrapper, MountFailureSweep)
{
    for (auto pair : {std::make_pair(ZQcdfs_mount, ZQcdfs_umount), std::make_pair(ZQudfs_mount, ZQudfs_umount)}) {
        fake::SweepCase c;
        c.run = [&] {
            // Clearing the pointer before each run lets the cleanup tell a finished mount from a
            // failed one, which leaves it null and has nothing to unmount.
            record = nullptr;
            return uint32_t(pair.first(&ops, &record, user()));
        };
        c.cleanup = [&] {
            if (record)
                pair.second(record);
            record = nullptr;
        };
        c.allowed = {ZQ_FAILURE, ZQ_SUCCESS}; // a failed Read Capacity or read-ahead is tolerated
        c.success = ZQ_SUCCESS;
        const fake::SweepReport report = fake::fullSweep(drive, heap, c);
        EXPECT_SWEEP_OK(report);
        EXPECT_GT(report.runs, 10u) << "the mount met faults at every allocation and command";
    }
}

} // namespace
