// On-disc structures of ECMA-119 (ISO 9660) and the Joliet extension, as the
// library reads them: raw little-endian copies, fields at their standard
// offsets, every multi-byte field read with the os accessors.
#ifndef DISCFS_CDFS_ECMA119_H
#define DISCFS_CDFS_ECMA119_H

#include <stddef.h>

#include <discfs/host.h>

namespace ecma119 {

inline unsigned u8(const unsigned char *p, unsigned at) { return p[at]; }
// 7.2.1 / 7.3.1: least significant byte first.
inline unsigned u16le(const unsigned char *p, unsigned at) { return osGetWORD(p + at); }
inline unsigned long u32le(const unsigned char *p, unsigned at) { return osGetDWORD(p + at); }
// 7.3.2: most significant byte first (the type M path table's location).
inline unsigned long u32be(const unsigned char *p, unsigned at)
{
    return (unsigned long)p[at] << 24 | (unsigned long)p[at + 1] << 16 | (unsigned long)p[at + 2] << 8 | p[at + 3];
}
// 7.2.3 / 7.3.3 both-byte orders: the little-endian half, recorded first, is
// the one read; the big-endian copy after it is ignored.
inline unsigned both16(const unsigned char *p, unsigned at) { return osGetWORD(p + at); }
inline unsigned long both32(const unsigned char *p, unsigned at) { return osGetDWORD(p + at); }

// ---- 8.1 Volume Descriptor (every descriptor of the set, one sector each) ----
namespace vd {
constexpr unsigned kSize = 2048;
constexpr unsigned kType = 0;               // BP 1
constexpr unsigned kStandardIdentifier = 1; // BP 2-6
constexpr unsigned kVersion = 6;            // BP 7
constexpr char kCD001[] = "CD001";
constexpr unsigned kIdentifierLength = 5;
constexpr unsigned kVersionValue = 1;       // 8.4.3, 8.5.3
// 8.1.1 volume descriptor types
constexpr unsigned kBootRecord = 0;
constexpr unsigned kPrimary = 1;
constexpr unsigned kSupplementary = 2;
constexpr unsigned kPartition = 3;
constexpr unsigned kTerminator = 255;
// 6.2.1: the volume descriptor set begins at logical sector 16 of the session.
constexpr unsigned long kSetStart = 16;
} // namespace vd

// ---- 8.4 Primary / 8.5 Supplementary Volume Descriptor ----
namespace pvd {
constexpr unsigned kVolumeSpaceSize = 80;    // BP 81-88, 7.3.3
constexpr unsigned kEscapeSequences = 88;    // BP 89-120 (supplementary only, 8.5.6)
constexpr unsigned kLogicalBlockSize = 128;  // BP 129-132, 7.2.3
constexpr unsigned kPathTableSize = 132;     // BP 133-140, 7.3.3
constexpr unsigned kTypeLPathTable = 140;    // BP 141-144, 7.3.1
constexpr unsigned kOptionalTypeLPathTable = 144; // BP 145-148, 7.3.1
constexpr unsigned kTypeMPathTable = 148;    // BP 149-152, 7.3.2
constexpr unsigned kOptionalTypeMPathTable = 152; // BP 153-156, 7.3.2
constexpr unsigned kRootDirectoryRecord = 156; // BP 157-190
} // namespace pvd
static_assert(pvd::kPathTableSize == pvd::kLogicalBlockSize + 4, "8.4.12 follows 8.4.11");
static_assert(pvd::kTypeLPathTable == pvd::kPathTableSize + 8, "8.4.13 follows 8.4.12");
static_assert(pvd::kRootDirectoryRecord + 34 == 190, "8.4.18 root record ends at BP 190");

// ---- 6.2.2 logical block sizes: 2^(n+9), at most the 2048-byte sector ----
inline bool logicalBlockSizeUsable(unsigned long b) { return b == 512 || b == 1024 || b == 2048; }
constexpr unsigned long kMaxLogicalBlock = 2048;

// ---- Joliet: escape sequences of the supplementary descriptor (UCS-2) ----
namespace joliet {
constexpr unsigned char kEscape0 = 0x25; // '%'
constexpr unsigned char kEscape1 = 0x2F; // '/'
constexpr unsigned char kLevel1 = 0x40;  // '@'
constexpr unsigned char kLevel2 = 0x43;  // 'C'
constexpr unsigned char kLevel3 = 0x45;  // 'E'
inline bool isJoliet(const unsigned char *svd)
{
    const unsigned char *e = svd + pvd::kEscapeSequences;
    return e[0] == kEscape0 && e[1] == kEscape1 && (e[2] == kLevel1 || e[2] == kLevel2 || e[2] == kLevel3);
}
} // namespace joliet

// ---- 9.4 Path Table Record (type L: numbers least significant byte first) ----
namespace ptr {
constexpr unsigned kIdentifierLength = 0; // BP 1
constexpr unsigned kXarLength = 1;        // BP 2
constexpr unsigned kLocation = 2;         // BP 3-6
constexpr unsigned kParent = 6;           // BP 7-8
constexpr unsigned kIdentifier = 8;       // BP 9 on
constexpr unsigned kFixed = 8;
// 9.4.6: a padding byte follows an identifier of odd length.
inline unsigned long recordSize(unsigned n) { return kFixed + n + (n & 1); }
constexpr unsigned kRootParent = 1;       // 6.9.2: the root is directory number 1
constexpr unsigned long kDirectoryNumberModulus = 65536; // 16-bit parent numbers
} // namespace ptr

// ---- 9.1 Directory Record ----
namespace dr {
constexpr unsigned kLength = 0;            // BP 1
constexpr unsigned kXarLength = 1;         // BP 2
constexpr unsigned kLocation = 2;          // BP 3-10, 7.3.3
constexpr unsigned kDataLength = 10;       // BP 11-18, 7.3.3
constexpr unsigned kRecorded = 18;         // BP 19-25, 9.1.5
constexpr unsigned kRecordedLength = 7;
constexpr unsigned kFlags = 25;            // BP 26
constexpr unsigned kFileUnitSize = 26;     // BP 27
constexpr unsigned kInterleaveGap = 27;    // BP 28
constexpr unsigned kVolumeSequence = 28;   // BP 29-32, 7.2.3
constexpr unsigned kIdentifierLength = 32; // BP 33
constexpr unsigned kIdentifier = 33;       // BP 34 on
constexpr unsigned kFixed = 33;
// The shortest record: the fixed part and a one-byte identifier.
constexpr unsigned kMinLength = 34;
// 9.1.6 file flags
constexpr unsigned char kHidden = 0x01;
constexpr unsigned char kDirectory = 0x02;
constexpr unsigned char kAssociated = 0x04;
constexpr unsigned char kRecord = 0x08;
constexpr unsigned char kProtection = 0x10;
constexpr unsigned char kMultiExtent = 0x80;
constexpr unsigned char kLowFlags = 0x0F;
// 6.8.2.2: the identifiers 0x00 and 0x01 of the first two records.
constexpr unsigned char kSelfId = 0x00;
constexpr unsigned char kParentId = 0x01;
// 7.5.1: the separator before a file version number.
constexpr unsigned char kVersionSeparator = ';';

inline unsigned length(const unsigned char *r) { return r[kLength]; }
inline unsigned xarLength(const unsigned char *r) { return r[kXarLength]; }
inline unsigned long location(const unsigned char *r) { return both32(r, kLocation); }
inline unsigned long dataLength(const unsigned char *r) { return both32(r, kDataLength); }
inline unsigned flags(const unsigned char *r) { return r[kFlags]; }
inline unsigned idLength(const unsigned char *r) { return r[kIdentifierLength]; }
inline const unsigned char *id(const unsigned char *r) { return r + kIdentifier; }
inline unsigned volumeSequence(const unsigned char *r) { return both16(r, kVolumeSequence); }
inline bool isDirectory(const unsigned char *r) { return (r[kFlags] & kDirectory) != 0; }
// A record of length `len` holds its fixed part and its whole identifier.
inline bool wellFormed(const unsigned char *r)
{
    return r[kLength] >= kMinLength && kFixed + r[kIdentifierLength] <= r[kLength];
}
} // namespace dr
static_assert(dr::kFlags == dr::kRecorded + dr::kRecordedLength, "9.1.6 follows 9.1.5");
static_assert(dr::kIdentifier == dr::kIdentifierLength + 1, "9.1.12 follows 9.1.11");

// 9.1.5 recording date and time: bytes from the record's BP 19 on.
namespace rec_time {
constexpr unsigned kYearsSince1900 = 0;
constexpr unsigned kMonth = 1;
constexpr unsigned kDay = 2;
constexpr unsigned kHour = 3;
constexpr unsigned kMinute = 4;
constexpr unsigned kSecond = 5;
constexpr unsigned kGmtOffset = 6; // 15-minute steps, signed
constexpr unsigned kBaseYear = 1900;
} // namespace rec_time

// ---- 9.5 Extended Attribute Record ----
namespace xar {
constexpr unsigned kOwner = 0;       // BP 1-4, 7.2.3
constexpr unsigned kGroup = 4;       // BP 5-8, 7.2.3
constexpr unsigned kPermissions = 8; // BP 9-10
constexpr unsigned kUsed = 10;       // the bytes read
// 9.5.3: read and execute for every class, nothing else granted.
constexpr unsigned kDefaultPermissions = 0xAAAA;
} // namespace xar

} // namespace ecma119

#endif
