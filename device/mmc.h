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
    cdb[0] = kRead10;
    putBE32(cdb + 2, lba);
    putBE16(cdb + 7, blocks);
}

inline void readCapacity(unsigned char *cdb)
{
    memset(cdb, 0, kCdbSize);
    cdb[0] = kReadCapacity;
}

// Read TOC/PMA/ATIP, format 0001b (multi-session information), LBA addressing,
// allocation length 12, format repeated in the top bits of the control byte.
inline void readTocMultiSession(unsigned char *cdb)
{
    memset(cdb, 0, kCdbSize);
    cdb[0] = kReadTocPmaAtip;
    cdb[2] = 0x01;
    putBE16(cdb + 7, kTocReply);
    cdb[9] = 0x40;
}

inline void readDiscInformation(unsigned char *cdb, unsigned allocation)
{
    memset(cdb, 0, kCdbSize);
    cdb[0] = kReadDiscInformation;
    putBE16(cdb + 7, allocation);
}

// Read Track Information with the address field holding a track number.
inline void readTrackInformation(unsigned char *cdb, unsigned track, unsigned allocation)
{
    memset(cdb, 0, kCdbSize);
    cdb[0] = kReadTrackInformation;
    cdb[1] = 0x01;
    cdb[4] = static_cast<unsigned char>(track >> 8);
    cdb[5] = static_cast<unsigned char>(track);
    putBE16(cdb + 7, allocation);
}

} // namespace mmc

#endif
