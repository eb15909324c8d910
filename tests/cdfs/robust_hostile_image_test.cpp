// The classic hostile ISO 9660 images, one table: each row the smallest
// change to one small volume that shows the fault. Every public call is run
// on each and must give its status with work bounded by what the medium
// holds: Read (10) commands by the blocks of the table or directory walked,
// host heap by the copied records. Multi-extent runs that end with the
// directory, sizes past 32 bits and runs beyond 65535 records are shown by
// evil_image_test.cpp.
#include <algorithm>
#include <cstring>
#include <set>

#include "iso_fixture.h"

namespace {

using Statuses = std::set<unsigned long>;

// DIR (block of its own) holds A;1, B;1 (extents of 2048 and 10 bytes), C;1.
isob::IsoBuilder smallVolume(uint16_t blockSize)
{
    isob::IsoBuilder b;
    b.blockSize = blockSize;
    isob::Node &dir = b.root.addDir("DIR");
    dir.addFile("A;1", "aaaa");
    dir.addFile("B;1", isob::patternBytes(2058)).extents = {2048, 10};
    dir.addFile("C;1", "cccc");
    return b;
}

uint8_t *recordOf(isob::IsoImage &i, const char *path) { return i.recordOf(path); }
uint8_t *dirBlock(isob::IsoImage &i) { return i.block(i.dirBlock.at("/DIR")); }
// DIR's record in the type L path table: after the root's 10-byte record.
uint8_t *pathRecordOfDir(isob::IsoImage &i) { return i.block(i.pathTableBlock) + 10; }
uint8_t *primary(isob::IsoImage &i) { return i.descriptor(0); }
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct HostileCase {
    std::string what;
    std::function<void(isob::IsoImage &)> spoil;
    const char *file;  // opened and read whole
    Statuses lookup;   // CDFS_FindPathTableEntry of /CDROM/DIR
    Statuses missing;  // CDFS_FindPathTableEntry of /CDROM/NOSUCH
    Statuses dopen;    // cdfs_dopen of /CDROM/DIR
    Statuses listing;  // the first cdfs_dread status other than 0
    Statuses fopen;
    Statuses fread;    // cdfs_fread of the whole file in one call
};

const Statuses kOk{0}, kEnd{DFS_NO_MORE_ENTRIES}, kBad{DFS_BAD_ENTRY}, kIo{DFS_IO_ERROR},
    kNotFound{DFS_NOT_FOUND};

std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases;
    // Directory records of every length below the fixed part plus one identifier byte.
    for (uint8_t length = 1; length <= 33; ++length) {
        cases.push_back({"'.' record of " + std::to_string(length) + " bytes",
                         [length](isob::IsoImage &i) { dirBlock(i)[0] = length; }, "/CDROM/DIR/C", kOk, kNotFound,
                         kBad, {}, kBad, {}});
        cases.push_back({"walked record of " + std::to_string(length) + " bytes",
                         [length](isob::IsoImage &i) { recordOf(i, "/DIR/A;1")[0] = length; }, "/CDROM/DIR/C", kOk,
                         kNotFound, kOk, kBad, kBad, {}});
    }
    cases.push_back({"identifier one byte past its record",
                     [](isob::IsoImage &i) {
                         uint8_t *r = recordOf(i, "/DIR/A;1");
                         r[32] = uint8_t(r[0] - 33 + 1);
                     },
                     "/CDROM/DIR/C", kOk, kNotFound, kOk, kBad, kBad, {}});
    cases.push_back({"identifier of 255 bytes in a record of 36",
                     [](isob::IsoImage &i) { recordOf(i, "/DIR/A;1")[32] = 255; }, "/CDROM/DIR/C", kOk, kNotFound,
                     kOk, kBad, kBad, {}});
    // Copies of C fill DIR's only block, and a last record, D, runs past its
    // end and past the directory's data length: it is no entry of DIR.
    cases.push_back({"last record running past its block",
                     [](isob::IsoImage &i) {
                         uint8_t *block = dirBlock(i), *c = recordOf(i, "/DIR/C;1");
                         const size_t length = c[0];
                         size_t at = size_t(c - block) + length;
                         for (; at + length < i.blockSize; at += length)
                             std::memcpy(block + at, c, length);
                         std::memcpy(block + at, c, length);
                         block[at] = uint8_t(std::max<size_t>(length, i.blockSize - at + 1));
                         block[at + 33] = 'D';
                     },
                     "/CDROM/DIR/D", kOk, kNotFound, kOk, kEnd, kNotFound, {}});
    // DIR's records and path table record point at the root's extent: DIR
    // is read as the root, once, and holds no B.
    cases.push_back({"directory whose extent is its parent's",
                     [](isob::IsoImage &i) {
                         const uint32_t root = i.dirBlock.at("/");
                         isob::put733(dirBlock(i) + 2, root);
                         isob::put731(pathRecordOfDir(i) + 2, root);
                     },
                     "/CDROM/DIR/B", kOk, kNotFound, kOk, kEnd, kNotFound, {}});
    // A entry recorded as a directory whose extent is DIR itself: listed as
    // an entry, never followed.
    cases.push_back({"directory that contains its own extent",
                     [](isob::IsoImage &i) {
                         uint8_t *r = recordOf(i, "/DIR/A;1");
                         r[25] |= 0x02;
                         isob::put733(r + 2, i.dirBlock.at("/DIR"));
                         isob::put733(r + 10, i.dirSize.at("/DIR"));
                     },
                     "/CDROM/DIR/C", kOk, kNotFound, kOk, kEnd, kOk, kOk});
    // A path table record that names itself as its parent.
    cases.push_back({"path table record that is its own parent",
                     [](isob::IsoImage &i) { isob::put721(pathRecordOfDir(i) + 6, 2); }, "/CDROM/DIR/C", kNotFound,
                     kNotFound, kNotFound, {}, kNotFound, {}});
    // Extents beyond the medium and at addresses near 2^32: the read stops,
    // and never wraps round to a low block.
    cases.push_back({"second extent beyond the medium",
                     [](isob::IsoImage &i) { isob::put733(recordOf(i, "/DIR/B;1") + 44 + 2, 100000); },
                     "/CDROM/DIR/B", kOk, kNotFound, kOk, kEnd, kOk, kIo});
    cases.push_back({"extent at the last addressable block",
                     [](isob::IsoImage &i) { isob::put733(recordOf(i, "/DIR/C;1") + 2, 0xFFFFFFFFu); },
                     "/CDROM/DIR/C", kOk, kNotFound, kOk, kEnd, kOk, kIo});
    cases.push_back({"extent whose attribute record carries it past 2^32",
                     [](isob::IsoImage &i) {
                         uint8_t *r = recordOf(i, "/DIR/C;1");
                         r[1] = 255;
                         isob::put733(r + 2, 0xFFFFFF80u);
                     },
                     "/CDROM/DIR/C", kOk, kNotFound, kOk, kEnd, kOk, kIo});
    cases.push_back({"directory beyond the medium",
                     [](isob::IsoImage &i) { isob::put731(pathRecordOfDir(i) + 2, 100000); }, "/CDROM/DIR/C", kOk,
                     kNotFound, kIo, {}, kIo, {}});
    cases.push_back({"directory whose attribute record carries it past 2^32",
                     [](isob::IsoImage &i) {
                         pathRecordOfDir(i)[1] = 1;
                         isob::put731(pathRecordOfDir(i) + 2, 0xFFFFFFFFu);
                     },
                     "/CDROM/DIR/C", kOk, kNotFound, kIo, {}, kIo, {}});
    // A directory of 4 GiB: the walk runs into the data after it and stops
    // at padding, a malformed record or the end of the medium.
    cases.push_back({"directory data length of 4 GiB",
                     [](isob::IsoImage &i) { isob::put733(dirBlock(i) + 10, 0xFFFFFFFFu); }, "/CDROM/DIR/NONE", kOk,
                     kNotFound, kOk, {DFS_NO_MORE_ENTRIES, DFS_BAD_ENTRY, DFS_IO_ERROR},
                     {DFS_NOT_FOUND, DFS_BAD_ENTRY, DFS_IO_ERROR}, {}});
    // Path tables larger than the volume, beyond it, or near 2^32.
    cases.push_back({"path table of 4 GiB",
                     [](isob::IsoImage &i) { isob::put733(primary(i) + 132, 0xFFFFFFFFu); }, "/CDROM/DIR/C", kOk,
                     {DFS_NOT_FOUND, DFS_IO_ERROR}, kOk, kEnd, kOk, kOk});
    cases.push_back({"path table beyond the medium",
                     [](isob::IsoImage &i) { isob::put731(primary(i) + 140, 100000); }, "/CDROM/DIR/C", kIo, kIo,
                     kIo, {}, kIo, {}});
    cases.push_back({"path table at the last addressable block, larger than one block",
                     [](isob::IsoImage &i) {
                         isob::put731(primary(i) + 140, 0xFFFFFFFFu);
                         isob::put733(primary(i) + 132, 5000);
                     },
                     "/CDROM/DIR/C", kIo, kIo, kIo, {}, kIo, {}});
    return cases;
}

class HostileImage : public IsoFixture {
protected:
    // Commands and peak host bytes of one call.
    struct Cost {
        uint64_t commands = 0;
        uint64_t heap = 0;
    };
    template <class F> unsigned long measured(F call, Cost *cost)
    {
        drive.clearLog();
        const uint64_t base = heap.liveBytes();
        heap.resetPeak();
        const unsigned long status = call();
        cost->commands = drive.commandCount();
        cost->heap = heap.peakBytes() - base;
        return status;
    }
    // Blocks a walk of `bytes` can read on this medium: never more than the
    // medium holds, plus the block a record may straddle into.
    uint64_t blocksFor(uint64_t bytes, uint64_t blockSize) const
    {
        return std::min<uint64_t>((bytes + blockSize - 1) / blockSize, drive.sectorCount() * 2048 / blockSize) + 1;
    }
    // Every host block carries the offset header of ut_malloc.
    static constexpr uint64_t kHeader = 4;

    // Mounts the case's volume and runs every call on it.
    void expectEveryCallBounded(const HostileCase &c, uint16_t B)
    {
        isob::IsoImage img = smallVolume(B).build();
        c.spoil(img);
        const uint64_t tableBlocks = blocksFor(le32(primary(img) + 132), B);
        const uint32_t dirBytes = le32(dirBlock(img) + 10);
        const uint64_t dirBlocks = blocksFor(dirBytes, B);
        const uint64_t maxRecords = std::min<uint64_t>(dirBytes, drive.sectorCount() * 2048) / 34 + 2;
        ASSERT_EQ(mount(img), 0u);

        Cost cost;
        tagCDFS_PATH_TABLE_ENTRY entry;
        EXPECT_TRUE(
            c.lookup.count(measured([&] { return CDFS_FindPathTableEntry("/CDROM/DIR", 10, &entry); }, &cost)));
        EXPECT_LE(cost.commands, tableBlocks);
        EXPECT_EQ(cost.heap, 0u);
        EXPECT_TRUE(
            c.missing.count(measured([&] { return CDFS_FindPathTableEntry("/CDROM/NOSUCH", 13, &entry); }, &cost)));
        EXPECT_LE(cost.commands, tableBlocks);

        tagCDFS_DIR *dir = nullptr;
        const unsigned long opened = measured([&] { return cdfs_dopen("/CDROM/DIR", &dir); }, &cost);
        EXPECT_TRUE(c.dopen.count(opened)) << "cdfs_dopen " << opened;
        EXPECT_EQ(dir != nullptr, opened == 0) << "a handle with a failure";
        EXPECT_LE(cost.commands, tableBlocks + 1);
        EXPECT_LE(cost.heap, sizeof(tagCDFS_DIR) + sizeof(tagCDFS_EXTENT) + 3 + 3 * kHeader);
        if (dir) {
            unsigned long status = 0;
            uint64_t calls = 0;
            while (status == 0 && calls <= maxRecords) {
                tagCDFS_DIR_ENTRY_INFO info;
                status = measured([&] { return cdfs_dread(dir, &info); }, &cost);
                ++calls;
                EXPECT_LE(cost.commands, dirBlocks + 1) << "cdfs_dread " << calls;
                EXPECT_EQ(cost.heap, 0u);
            }
            EXPECT_TRUE(c.listing.count(status)) << "cdfs_dread " << status << " after " << calls << " calls";
            EXPECT_EQ(cdfs_dclose(dir), 0u);
        }

        tagCDFS_FILE *file = nullptr;
        const unsigned long fopened = measured([&] { return cdfs_fopen(c.file, &file); }, &cost);
        EXPECT_TRUE(c.fopen.count(fopened)) << "cdfs_fopen " << fopened;
        EXPECT_EQ(file != nullptr, fopened == 0) << "a handle with a failure";
        EXPECT_LE(cost.commands, tableBlocks + 2 * dirBlocks);
        EXPECT_LE(cost.heap, maxRecords * sizeof(tagCDFS_EXTENT) + sizeof(tagCDFS_FILE) + 255 + 3 * kHeader);
        if (file) {
            std::vector<unsigned char> data(file->dwSize + 1);
            unsigned long got = 0;
            const unsigned long status =
                measured([&] { return cdfs_fread(file, data.data(), file->dwSize, &got); }, &cost);
            EXPECT_TRUE(c.fread.count(status)) << "cdfs_fread " << status;
            EXPECT_EQ(got, file->dwPos);
            EXPECT_LE(cost.commands, blocksFor(file->dwSize, B) + 2 * file->dwExtentCount);
            EXPECT_EQ(cost.heap, 0u);
            // Data is read from the extents only: never below the lowest of them.
            uint64_t lowest = 0xFFFFFFFFu;
            for (unsigned long k = 0; k < file->dwExtentCount; ++k)
                lowest = std::min<uint64_t>(lowest, file->pExtents[k].dwLocation);
            for (const fake::Command &cmd : drive.commands)
                EXPECT_GE(cmd.lba, lowest * B / 2048) << "a read that wrapped round";
            unsigned long at = 0, size = 0, eof = 0;
            EXPECT_EQ(cdfs_fseek(file, 0, 2), 0u);
            EXPECT_EQ(cdfs_ftell(file, &at), 0u);
            EXPECT_EQ(cdfs_fsize(file, &size), 0u);
            EXPECT_EQ(at, size);
            EXPECT_EQ(cdfs_feof(file, &eof), 0u);
            EXPECT_EQ(eof, 1u);
            EXPECT_EQ(cdfs_fclose(file), 0u);
        }
        cdfs_umount();
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
};

TEST_F(HostileImage, EveryCallGivesItsStatusWithinTheWorkTheMediumAllows)
{
    for (const uint16_t B : {512, 2048}) {
        for (const HostileCase &c : hostileCases()) {
            SCOPED_TRACE(c.what + " at " + std::to_string(B) + "-byte blocks");
            expectEveryCallBounded(c, B);
        }
    }
}

} // namespace
