// The media query both sides ask (see drive.h): Read Capacity and Read
// TOC/PMA/ATIP in the multi-session format.
#include <string.h>

#include "drive.h"

namespace dfs {

namespace {

// The queries keep their reply in bytes 0-11 of the buffer (the longest reply
// is the TOC's) and their command block in bytes 12-23.
constexpr unsigned long kQueryCdbOffset = mmc::kTocReply;
static_assert(mmc::kReadCapacityReply <= kQueryCdbOffset, "the replies end before the command block");

// Unknown capacity is not an error: no bound on the medium, 2048-byte blocks.
constexpr unsigned long kUnknownLastAddress = 0xFFFFFFFF;
constexpr unsigned long kUnknownBlockLength = 2048;

void readCapacity(const Drive &drive, unsigned char *cdb, unsigned long *capacityLastAddress,
                  unsigned long *blockLength, unsigned long *lastAddress)
{
    unsigned char *reply = drive.buffer;
    mmc::readCapacity(cdb);
    if (drive.packet(0, cdb, reply, mmc::kReadCapacityReply) != 0) {
        if (lastAddress)
            *lastAddress = kUnknownLastAddress;
        if (blockLength)
            *blockLength = kUnknownBlockLength;
        return;
    }
    const unsigned long last = mmc::getBE32(reply + mmc::kCapacityLastLba);
    if (capacityLastAddress)
        *capacityLastAddress = last;
    if (lastAddress)
        *lastAddress = last;
    if (blockLength)
        *blockLength = mmc::getBE32(reply + mmc::kCapacityBlockLength);
}

} // namespace

unsigned long queryMedia(const Drive &drive, unsigned long *capacityLastAddress, unsigned long *blockLength,
                         unsigned long *lastAddress, unsigned long *lastSessionStart)
{
    // The replies overwrite the one-sector buffer.
    *drive.heldSector = 0;
    if (!drive.packet)
        return DFS_NOT_READY;
    if (!drive.buffer)
        return DFS_NO_MEMORY;
    unsigned char *cdb = drive.buffer + kQueryCdbOffset;
    memset(cdb, 0, mmc::kCdbSize);

    if (blockLength || lastAddress)
        readCapacity(drive, cdb, capacityLastAddress, blockLength, lastAddress);
    if (lastSessionStart) {
        mmc::readTocMultiSession(cdb);
        if (drive.packet(0, cdb, drive.buffer, mmc::kTocReply) != 0) {
            memset(drive.buffer, 0, drive.bufferBytes());
            return DFS_IO_ERROR;
        }
        *lastSessionStart = mmc::getBE32(drive.buffer + mmc::kTocLastSessionStart);
    }
    memset(drive.buffer, 0, drive.bufferBytes());
    return DFS_OK;
}

} // namespace dfs
