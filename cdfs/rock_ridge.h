// The Rock Ridge Interchange Protocol (RRIP 1.12, with the RRIP 1.09 RR
// entry and the zisofs ZF entry) as System Use entries (see susp.h): the
// on-disc layout of each entry and the reading of one directory record's
// entries into the extension's record.
#ifndef DISCFS_CDFS_ROCK_RIDGE_H
#define DISCFS_CDFS_ROCK_RIDGE_H

#include <discfs/rockridge.h>

#include "susp.h"

namespace rrip {

// ---- RRIP 1.12 4.1.1 PX POSIX File Attributes ----
namespace px {
constexpr char kSignature[] = "PX";
constexpr unsigned kMode = 4;    // BP 5-12, 7.3.3
constexpr unsigned kLinks = 12;  // BP 13-20, 7.3.3
constexpr unsigned kUid = 20;    // BP 21-28, 7.3.3
constexpr unsigned kGid = 28;    // BP 29-36, 7.3.3
constexpr unsigned kSerial = 36; // BP 37-44, 7.3.3 (RRIP 1.12 only)
constexpr unsigned kLengthOld = 36; // RRIP 1.09 and 1.10: no serial number
constexpr unsigned kLength = 44;
} // namespace px

// ---- RRIP 1.12 4.1.2 PN POSIX Device Number ----
namespace pn {
constexpr char kSignature[] = "PN";
constexpr unsigned kHigh = 4; // BP 5-12, 7.3.3
constexpr unsigned kLow = 12; // BP 13-20, 7.3.3
constexpr unsigned kLength = 20;
} // namespace pn

// ---- RRIP 1.12 4.1.3 SL Symbolic Link ----
namespace sl {
constexpr char kSignature[] = "SL";
constexpr unsigned kFlags = 4;      // BP 5
constexpr unsigned kComponents = 5; // BP 6 on: Component Records
constexpr unsigned char kContinue = 0x01; // the link goes on in the next SL entry
// 4.1.3.1 Component Record: flags, length, content.
constexpr unsigned kComponentFlags = 0;
constexpr unsigned kComponentLength = 1;
constexpr unsigned kComponentContent = 2;
constexpr unsigned char kComponentContinue = 0x01; // the component goes on in the next record
constexpr unsigned char kCurrent = 0x02;
constexpr unsigned char kParent = 0x04;
constexpr unsigned char kRoot = 0x08;
constexpr unsigned char kVolumeRoot = 0x10; // RRIP 1.10: the mount point of the volume
constexpr unsigned char kHost = 0x20;       // RRIP 1.10: the local host name
} // namespace sl

// ---- RRIP 1.12 4.1.4 NM Alternate Name ----
namespace nm {
constexpr char kSignature[] = "NM";
constexpr unsigned kFlags = 4;   // BP 5
constexpr unsigned kContent = 5; // BP 6 on
constexpr unsigned char kContinue = 0x01;
constexpr unsigned char kCurrent = 0x02;
constexpr unsigned char kParent = 0x04;
} // namespace nm

// ---- RRIP 1.12 4.1.5.1 CL Child Link, 4.1.5.2 PL Parent Link ----
namespace link {
constexpr char kChild[] = "CL";
constexpr char kParent[] = "PL";
constexpr unsigned kLocation = 4; // BP 5-12, 7.3.3
constexpr unsigned kLength = 12;
} // namespace link

// ---- RRIP 1.12 4.1.5.3 RE Relocated Directory ----
namespace re {
constexpr char kSignature[] = "RE";
} // namespace re

// ---- RRIP 1.12 4.1.6 TF Time Stamps ----
namespace tf {
constexpr char kSignature[] = "TF";
constexpr unsigned kFlags = 4;  // BP 5: which stamps follow, in bit order
constexpr unsigned kStamps = 5; // BP 6 on
constexpr unsigned kStampCount = 7;
constexpr unsigned char kLongForm = 0x80; // 17-byte stamps (ECMA-119 8.4.26.1), else 7-byte (9.1.5)
constexpr unsigned kShort = 7;
constexpr unsigned kLong = 17;
} // namespace tf

// ECMA-119 8.4.26.1: digits of year (4), month, day, hour, minute, second,
// hundredths (2 each), then the offset from Greenwich in 15-minute steps.
namespace long_time {
constexpr unsigned kYear = 0;
constexpr unsigned kMonth = 4;
constexpr unsigned kDay = 6;
constexpr unsigned kHour = 8;
constexpr unsigned kMinute = 10;
constexpr unsigned kSecond = 12;
constexpr unsigned kHundredths = 14;
constexpr unsigned kGmtOffset = 16;
} // namespace long_time

// ---- RRIP 1.12 4.1.7 SF Sparse File ----
namespace sf {
constexpr char kSignature[] = "SF";
constexpr unsigned kSizeHigh = 4; // BP 5-12, 7.3.3
constexpr unsigned kSizeLow = 12; // BP 13-20, 7.3.3
constexpr unsigned kDepth = 20;   // BP 21
constexpr unsigned kLength = 21;
// RRIP 1.10: the virtual size alone, 32 bits (BP 5-12).
constexpr unsigned kSizeOld = 4;
constexpr unsigned kLengthOld = 12;
} // namespace sf

// ---- RRIP 1.09 RR: which Rock Ridge entries the record carries (not in 1.12) ----
namespace rr {
constexpr char kSignature[] = "RR";
} // namespace rr

// ---- ZF zisofs, as the Linux and libarchive readers document it ----
namespace zf {
constexpr char kSignature[] = "ZF";
constexpr unsigned kAlgorithm = 4;  // BP 5-6: "pz"
constexpr unsigned kHeaderSize = 6; // BP 7: the file header's size in 4-byte units
constexpr unsigned kBlockLog = 7;   // BP 8: log2 of the block size
constexpr unsigned kSize = 8;       // BP 9-16, 7.3.3: the uncompressed size
constexpr unsigned kLength = 16;
} // namespace zf

// ---- The EXT_ID of the ER entry (SUSP 5.5) of RRIP 1.09, 1.10 and 1.12 ----
constexpr char kId109[] = "RRIP_1991A";
constexpr char kId110[] = "IEEE_P1282";
constexpr char kId112[] = "IEEE_1282";

// The bRrVersion an ER identifier names, 0 for an identifier of another extension.
unsigned char versionOfId(const unsigned char *id, unsigned long length);

} // namespace rrip

namespace dfs {
namespace iso {

// Reads the Rock Ridge entries of directory record `rec` (its System Use
// field from `skip` bytes on, and the continuation areas) into `rr`, which
// is zero-filled first. Returns 0; 3 (a name or link target too long); 5 (a
// malformed entry, an NM or SL whose continuation never ends, an NM that
// names nothing); the statuses of walkSystemUse.
unsigned long readRockRidge(const tagCDFS_VOLUME *vol, unsigned long blockSize, const unsigned char *rec,
                            unsigned skip, tagDISCFS_CDFS_RR *rr);

} // namespace iso
} // namespace dfs

#endif
