// MMC packet command blocks (12 bytes, multi-byte fields big-endian) for the
// five data-in commands the library issues, and big-endian reply readers.
#ifndef DISCFS_DEVICE_MMC_H
#define DISCFS_DEVICE_MMC_H

#include <string.h>

namespace mmc {

constexpr unsigned kCdbSize = 12;
constexpr unsigned char kRead10 = 0x28;
constexpr unsigned char kReadCapacity = 0x25;
constexpr unsigned char kReadTocPmaAtip = 0x43;
constexpr unsigned char kReadDiscInformation = 0x51;
constexpr unsigned char kReadTrackInformation = 0x52;

// The transfer length of Read (10) is 16 bits: longer runs are split.
constexpr unsigned long kMaxRead10Blocks = 0xFFFF;

constexpr unsigned kReadCapacityReply = 8;
constexpr unsigned kTocReply = 12;

// Command block fields: the operation code, then per command.
constexpr unsigned kCdbOpcode = 0;
constexpr unsigned kCdbLba = 2;               // Read (10): 4 bytes
constexpr unsigned kCdbTransferLength = 7;    // Read (10): 2 bytes, in blocks
constexpr unsigned kCdbAllocationLength = 7;  // the other four: 2 bytes, in bytes
constexpr unsigned kCdbTocFormat = 2;         // Read TOC/PMA/ATIP: format in the low 4 bits
constexpr unsigned kCdbTocControl = 9;        // Read TOC/PMA/ATIP: control byte
constexpr unsigned kCdbTrackAddressType = 1;  // Read Track Information: what the address field holds
constexpr unsigned kCdbTrackAddress = 2;      // Read Track Information: 4 bytes

// Read Capacity reply.
constexpr unsigned kCapacityLastLba = 0;      // 4 bytes: last logical block address
constexpr unsigned kCapacityBlockLength = 4;  // 4 bytes: block length in bytes

// Read TOC/PMA/ATIP reply, multi-session information format.
constexpr unsigned kTocLastSessionStart = 8;  // 4 bytes: first track of the last complete session

// Read Disc Information reply.
constexpr unsigned kDiscInfoLength = 0;  // 2 bytes: disc information length
// Last track number in the last session: low byte, high byte.
constexpr unsigned kDiscInfoLastTrackLow = 6;
constexpr unsigned kDiscInfoLastTrackHigh = 11;

// Read Track Information reply.
constexpr unsigned kTrackInfoLength = 0;                // 2 bytes: data length
constexpr unsigned kTrackInfoLastRecordedAddress = 28;  // 4 bytes

inline unsigned long getBE32(const unsigned char *p)
{
    return (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16) |
           (static_cast<unsigned long>(p[2]) << 8) | p[3];
}

inline unsigned getBE16(const unsigned char *p) { return (static_cast<unsigned>(p[0]) << 8) | p[1]; }

inline void putBE32(unsigned char *p, unsigned long v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void putBE16(unsigned char *p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Read (10): opcode, LBA at bytes 2-5, transfer length (blocks) at 7-8.
inline void read10(unsigned char *cdb, unsigned long lba, unsigned blocks)
{
    memset(cdb, 0, kCdbSize);
    cdb[kCdbOpcode] = kRead10;
    putBE32(cdb + kCdbLba, lba);
    putBE16(cdb + kCdbTransferLength, blocks);
}

inline void readCapacity(unsigned char *cdb)
{
    memset(cdb, 0, kCdbSize);
    cdb[kCdbOpcode] = kReadCapacity;
}

// Read TOC/PMA/ATIP, format 0001b (multi-session information), LBA addressing,
// allocation length 12, format repeated in the top bits of the control byte.
inline void readTocMultiSession(unsigned char *cdb)
{
    memset(cdb, 0, kCdbSize);
    cdb[kCdbOpcode] = kReadTocPmaAtip;
    cdb[kCdbTocFormat] = 0x01;
    putBE16(cdb + kCdbAllocationLength, kTocReply);
    cdb[kCdbTocControl] = 0x40;
}

inline void readDiscInformation(unsigned char *cdb, unsigned allocation)
{
    memset(cdb, 0, kCdbSize);
    cdb[kCdbOpcode] = kReadDiscInformation;
    putBE16(cdb + kCdbAllocationLength, allocation);
}

// Read Track Information with the address field holding a track number.
inline void readTrackInformation(unsigned char *cdb, unsigned track, unsigned allocation)
{
    memset(cdb, 0, kCdbSize);
    cdb[kCdbOpcode] = kReadTrackInformation;
    cdb[kCdbTrackAddressType] = 0x01;
    putBE32(cdb + kCdbTrackAddress, track);
    putBE16(cdb + kCdbAllocationLength, allocation);
}

} // namespace mmc

#endif
