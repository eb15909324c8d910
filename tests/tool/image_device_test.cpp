// The tool's image host adapter, compiled in here and driven with command
// blocks directly: the answers it builds from the file and the session
// start, and the blocks it refuses.
#define _FILE_OFFSET_BITS 64
#include "../../tools/device.cpp"
#include "../../tools/image_device.cpp"

#include <gtest/gtest.h>

#include <array>

#include "interop/source_tree.h"

namespace {

using Cdb = std::array<unsigned char, 12>;

// Address and count are big-endian, at bytes 2 to 5 and 7 to 8; read10(9, 2) starts 28 00 00 00 00
// 09 00 00 02. The last bytes pad the block to the array's 12.
Cdb read10(uint32_t lba, uint16_t count)
{
    return {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
            uint8_t(count >> 8), uint8_t(count), 0, 0, 0};
}
const Cdb kReadCapacity = {0x25};
// Byte 2 selects the session format, and the 12 in bytes 7 and 8 is the allocation length, which
// must match the transfer length passed to execute.
const Cdb kReadToc = {0x43, 0, 0x01, 0, 0, 0, 0, 0, 12, 0x40, 0, 0};
Cdb discInformation(uint16_t allocation) { return {0x51, 0, 0, 0, 0, 0, 0, uint8_t(allocation >> 8), uint8_t(allocation)}; }
Cdb trackInformation(uint16_t track, uint16_t allocation)
{
    // The 1 in byte 1 makes bytes 2 to 5 a track number; with 0 there they would be a logical
    // block address.
    return {0x52, 0x01, 0, 0, uint8_t(track >> 8), uint8_t(track), 0, uint8_t(allocation >> 8), uint8_t(allocation)};
}

uint32_t be32(const unsigned char *p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

class ImageAdapter : public ::testing::Test {
protected:
    // Ten sectors and 100 bytes: the last sector is short.
    void SetUp() override
    {
        content = interop::patternBytes(10 * 2048 + 100, 1);
        interop::writeFile(scratch / "image.iso", content);
    }

    int execute(dtool::ImageDevice &device, const Cdb &cdb, std::vector<unsigned char> &reply, size_t length)
    {
        // The filler keeps bytes the device leaves unwritten from passing as zeros in the checks.
        reply.assign(length, 0xEE);
        tagCDFS_UDF_CALLBACK_TABLE t = device.table();
        return t.pfnPacketCommand(0, cdb.data(), reply.data(), length);
    }

    interop::ScratchDir scratch{"adapter"};
    std::vector<uint8_t> content;
    // Shared by the calls of a test: each execute resizes and refills it, so check an answer
    // before sending the next command.
    std::vector<unsigned char> reply;
};

TEST_F(ImageAdapter, ReadCapacityCountsTheFileInSectorsRoundedUp)
{
    dtool::ImageDevice device((scratch / "image.iso").string(), 0);
    ASSERT_EQ(execute(device, kReadCapacity, reply, 8), 0);
    // 20580 bytes round up to 11 sectors, numbered 0 to 10.
    EXPECT_EQ(be32(reply.data()), 10u) << "last LBA of 11 sectors";
    EXPECT_EQ(be32(reply.data() + 4), 2048u);
}

TEST_F(ImageAdapter, ReadTenServesTheFileAndZeroFillsTheShortLastSector)
{
    dtool::ImageDevice device((scratch / "image.iso").string(), 0);
    // Sector 9 is whole and sector 10 holds 100 bytes, so 2148 bytes come from the file and the
    // remaining 1948 must be zero.
    ASSERT_EQ(execute(device, read10(9, 2), reply, 4096), 0);
    EXPECT_TRUE(std::equal(content.begin() + 9 * 2048, content.end(), reply.begin()));
    EXPECT_TRUE(std::all_of(reply.begin() + 2048 + 100, reply.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_NE(execute(device, read10(10, 2), reply, 4096), 0) << "past the last sector";
    // Address plus count is 2^32, which wraps to 0 in 32 bits, so a range check done at that width
    // would let this read through.
    EXPECT_NE(execute(device, read10(0xFFFFFFFF, 1), reply, 2048), 0);
}

TEST_F(ImageAdapter, SessionStartShowsInTheTocAndAsASecondSessionAndTrack)
{
    dtool::ImageDevice one((scratch / "image.iso").string(), 0);
    ASSERT_EQ(execute(one, kReadToc, reply, 12), 0);
    EXPECT_EQ(be32(reply.data() + 8), 0u);
    EXPECT_EQ(reply[3], 1) << "one session";

    // A session start of 6 splits the 11 sectors into track 1 at 0 to 5 and track 2 at 6 to 10.
    dtool::ImageDevice two((scratch / "image.iso").string(), 6);
    ASSERT_EQ(execute(two, kReadToc, reply, 12), 0);
    EXPECT_EQ(be32(reply.data() + 8), 6u);
    EXPECT_EQ(reply[3], 2) << "last session number";

    // Asked twice: the first two bytes give the length to request in the second call. That length
    // must exceed 6 for the check of byte 6 below.
    ASSERT_EQ(execute(two, discInformation(2), reply, 2), 0);
    const uint16_t length = uint16_t((reply[0] << 8) | reply[1]);
    ASSERT_EQ(execute(two, discInformation(length), reply, length), 0);
    EXPECT_EQ(reply[6], 2) << "last track in the last session";

    ASSERT_EQ(execute(two, trackInformation(2, 36), reply, 36), 0);
    EXPECT_EQ(be32(reply.data() + 8), 6u) << "track start";
    EXPECT_EQ(be32(reply.data() + 28), 10u) << "last recorded address";
    ASSERT_EQ(execute(two, trackInformation(1, 36), reply, 36), 0);
    EXPECT_EQ(be32(reply.data() + 28), 5u) << "track 1 ends before the second session";
    // Only tracks 1 and 2 exist, so the next number has to fail.
    EXPECT_NE(execute(two, trackInformation(3, 36), reply, 36), 0);
}

TEST_F(ImageAdapter, CommandBlocksOutOfPlaceAreRefused)
{
    dtool::ImageDevice device((scratch / "image.iso").string(), 0);
    struct Case {
        const char *what;
        Cdb cdb;
        size_t length;
    };
    // The altered blocks here each start from a well-formed one and change a single byte, so a
    // refusal points at that field.
    Cdb flagged = read10(0, 1);
    flagged[1] = 0x08;
    Cdb grouped = read10(0, 1);
    grouped[6] = 1;
    Cdb tocFormat0 = kReadToc;
    tocFormat0[2] = 0;
    Cdb tocMsf = kReadToc;
    tocMsf[1] = 0x02;
    Cdb trackByLba = trackInformation(1, 36);
    trackByLba[1] = 0;
    Cdb capacityPmi = kReadCapacity;
    capacityPmi[8] = 1;
    const std::vector<Case> cases = {
        {"unknown operation (Inquiry)", {0x12, 0, 0, 0, 36, 0}, 36},
        {"Write (10)", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1}, 2048},
        {"Read (10) with FUA set", flagged, 2048},
        {"Read (10) with a group number", grouped, 2048},
        {"Read (10) length not blocks x 2048", read10(0, 1), 512},
        {"Read Capacity with PMI", capacityPmi, 8},
        {"Read Capacity of another length", kReadCapacity, 12},
        {"Read TOC format 0", tocFormat0, 12},
        {"Read TOC in MSF", tocMsf, 12},
        {"Read TOC length other than its allocation", kReadToc, 4},
        {"Read Disc Information length other than its allocation", discInformation(34), 2},
        {"Read Track Information by LBA", trackByLba, 36},
    };
    // EXPECT keeps the loop going after a failure, and the label tells which block was accepted.
    for (const Case &c : cases)
        EXPECT_NE(execute(device, c.cdb, reply, c.length), 0) << c.what;
    // Called through the table directly, because execute passes unit 0.
    tagCDFS_UDF_CALLBACK_TABLE t = device.table();
    EXPECT_NE(t.pfnPacketCommand(1, kReadCapacity.data(), reply.data(), 8), 0) << "unit other than 0";
}

TEST_F(ImageAdapter, AnEmptyFileHasNoCapacity)
{
    interop::writeFile(scratch / "empty.iso", {});
    dtool::ImageDevice device((scratch / "empty.iso").string(), 0);
    // Read Capacity reports the last address, and with no sectors there is none: 0 - 1 would wrap
    // to 0xFFFFFFFF. The command must fail instead.
    EXPECT_NE(execute(device, kReadCapacity, reply, 8), 0);
    EXPECT_NE(execute(device, read10(0, 1), reply, 2048), 0);
}

} // namespace
