// Drives that cannot be trusted, under the UDF side: a drive that answers a
// second read of a sector with other bytes, Read Capacity and Track
// Information replies that lie, disc and track information replies that
// announce 0 or 0xFFFF bytes, and one that fails every command from the n-th
// on, on a volume of every partition kind. Every call must give one of its
// documented statuses, hand out no handle with a failure, do work bounded by
// what the medium holds, and leave no host block once the volume is gone.
#include <set>

#include "udfs/robust_fixture.h"

namespace {

using udfb::PartitionKind;

class HostileDrive : public UdfRobust {};

const PartitionKind kKinds[] = {PartitionKind::Physical, PartitionKind::Sparable, PartitionKind::Virtual,
                                PartitionKind::Metadata};

// Device blocks of 2048 and of 512 bytes, logical blocks of 2048.
const uint32_t kSectorSizes[] = {2048, 512};

TEST_F(HostileDrive, SecondReadsAnsweredWithOtherBytesGiveDocumentedStatuses)
{
    for (PartitionKind kind : kKinds) {
        for (uint32_t B : kSectorSizes) {
            const udfb::UdfImage img = smallVolume(volumeOptions(kind, B, 2048)).build();
            udfb::UdfOptions other = volumeOptions(kind, B, 2048);
            other.partitionStart += 16; // every structure moves
            const Bytes otherVolume = smallVolume(other).build().bytes;
            const struct {
                const char *what;
                Bytes second;
            } drives[] = {
                {"zeros", Bytes(img.bytes.size(), 0)},
                {"0xFF", Bytes(img.bytes.size(), 0xFF)},
                {"a pattern", patternImage(img.bytes.size())},
                {"another volume", otherVolume},
            };
            for (const auto &d : drives) {
                SCOPED_TRACE(std::string(kindName(kind)) + ", " + std::to_string(B) + "-byte sectors, second reads of " +
                             d.what);
                serve(img);
                drive.secondImage = d.second;
                drive.clearLog(); // every sector's first read is of the volume
                everyCall();
            }
        }
    }
}

TEST_F(HostileDrive, CapacityAndTrackRepliesThatLie)
{
    // Disc and track information replies: the length field, then the last
    // recorded address (bytes 28-31 of the track reply).
    auto announcing = [](size_t bytes, uint16_t length) {
        Bytes r(bytes, 0);
        r[0] = uint8_t(length >> 8), r[1] = uint8_t(length);
        if (bytes > 6)
            r[6] = 1; // the last track of the last session: 1
        return r;
    };
    struct Case {
        std::string what;
        int64_t lastLba, blockLength, lastRecorded;
        Bytes discInfo, trackInfo;
    };
    auto capacity = [](const char *what, int64_t lastLba, int64_t blockLength = -1) {
        return Case{what, lastLba, blockLength, -1, {}, {}};
    };
    auto recorded = [](const char *what, int64_t lastRecorded) { return Case{what, -1, -1, lastRecorded, {}, {}}; };
    auto replies = [](const char *what, Bytes disc, Bytes track) {
        return Case{what, -1, -1, -1, std::move(disc), std::move(track)};
    };
    for (PartitionKind kind : kKinds) {
        const udfb::UdfImage img = smallVolume(kind).build();
        const uint32_t partition = img.layout.partitionStart;
        const Case cases[] = {
            capacity("last address 0", 0),
            capacity("last address tiny", 200),
            capacity("last address at the partition start", partition),
            capacity("last address 0xFFFFFFFF", 0xFFFFFFFF),
            capacity("block length 0", -1, 0),
            capacity("block length 512", -1, 512),
            capacity("block length 0xFFFFFFFF", -1, 0xFFFFFFFF),
            recorded("last recorded address 0", 0),
            recorded("last recorded address tiny", 20),
            recorded("last recorded address below the partition start", partition - 1),
            recorded("last recorded address 0xFFFFFFFF", 0xFFFFFFFF),
            replies("disc information announcing 0 bytes", announcing(34, 0), {}),
            replies("disc information announcing 0xFFFF bytes", announcing(34, 0xFFFF), {}),
            replies("track information announcing 0 bytes", {}, announcing(36, 0)),
            replies("track information announcing 0xFFFF bytes", {}, announcing(36, 0xFFFF)),
            replies("track information of 2 bytes announcing 0xFFFF", {}, announcing(2, 0xFFFF)),
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kindName(kind)) + ", " + c.what);
            serve(img);
            drive.lastLbaOverride = c.lastLba;
            drive.blockLengthOverride = c.blockLength;
            drive.lastRecorded = c.lastRecorded;
            drive.discInfoReply = c.discInfo;
            drive.trackInfoReply.clear();
            if (!c.trackInfo.empty())
                drive.trackInfoReply[1] = c.trackInfo;
            // A drive whose Read Capacity names another block length than it
            // transfers still answers within the length it is given.
            drive.strictReadLength = c.blockLength < 0;
            everyCall();
        }
        drive.lastLbaOverride = drive.blockLengthOverride = drive.lastRecorded = -1;
        drive.discInfoReply.clear();
        drive.trackInfoReply.clear();
        drive.strictReadLength = true;
    }
}

TEST_F(HostileDrive, DriveFailingEveryCommandFromTheNthOnLeavesNothingBehind)
{
    for (PartitionKind kind : kKinds) {
        for (uint32_t B : kSectorSizes) {
            SCOPED_TRACE(std::string(kindName(kind)) + ", " + std::to_string(B) + "-byte sectors");
            serve(smallVolume(volumeOptions(kind, B, 2048)).build());
            // Without a Read Capacity reply the device block is taken as 2048
            // bytes; a drive of 512-byte blocks answers within the length given.
            drive.strictReadLength = B == 2048;
            for (uint64_t n = 1;; ++n) {
                drive.failFromNth = n;
                drive.clearLog();
                everyCall();
                const bool met = drive.commandCount() >= n;
                drive.failFromNth = 0;
                if (!met)
                    break;
                ASSERT_LT(n, 2000u) << "no run without a failed command";
            }
        }
    }
    drive.strictReadLength = true;
}

} // namespace
