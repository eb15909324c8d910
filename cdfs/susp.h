// The System Use Sharing Protocol (SUSP 1.12): the entries recorded in the
// System Use field of a directory record (ECMA-119 9.1.13) and in the
// continuation areas that field points to, walked entry by entry with every
// length checked and the chain of continuation areas bounded.
#ifndef DISCFS_CDFS_SUSP_H
#define DISCFS_CDFS_SUSP_H

#include <discfs/rockridge.h>

#include "ecma119.h"

namespace susp {

// ---- SUSP 4.1 System Use Entry: the header every entry begins with ----
constexpr unsigned kSignature = 0; // BP 1-2
constexpr unsigned kLength = 2;    // BP 3: the entry's length, header included
constexpr unsigned kVersion = 3;   // BP 4
constexpr unsigned kData = 4;      // BP 5 on
constexpr unsigned kHeader = 4;
// SUSP 4: fewer bytes than a header after the last entry of an area are
// not an entry and are ignored.
constexpr unsigned kMinEntry = kHeader;

inline bool is(const unsigned char *e, const char sig[3]) { return e[0] == sig[0] && e[1] == sig[1]; }
inline unsigned length(const unsigned char *e) { return e[kLength]; }

// ---- SUSP 5.1 CE Continuation Area ----
namespace ce {
constexpr char kSignature[] = "CE";
constexpr unsigned kLocation = 4; // BP 5-12, 7.3.3: logical block of the area
constexpr unsigned kOffset = 12;  // BP 13-20, 7.3.3: byte offset of the area in that block
constexpr unsigned kAreaLength = 20; // BP 21-28, 7.3.3
constexpr unsigned kLength = 28;
} // namespace ce

// ---- SUSP 5.2 PD Padding Field ----
namespace pd {
constexpr char kSignature[] = "PD";
} // namespace pd

// ---- SUSP 5.3 SP System Use Sharing Protocol Indicator ----
namespace sp {
constexpr char kSignature[] = "SP";
constexpr unsigned kCheck = 4;   // BP 5-6: 0xBE 0xEF
constexpr unsigned kSkip = 6;    // BP 7: LEN_SKP
constexpr unsigned kLength = 7;
constexpr unsigned char kCheck0 = 0xBE;
constexpr unsigned char kCheck1 = 0xEF;
} // namespace sp

// ---- SUSP 5.4 ST System Use Sharing Protocol Terminator ----
namespace st {
constexpr char kSignature[] = "ST";
} // namespace st

// ---- SUSP 5.5 ER Extensions Reference ----
namespace er {
constexpr char kSignature[] = "ER";
constexpr unsigned kIdLength = 4;          // BP 5: LEN_ID
constexpr unsigned kDescriptorLength = 5;  // BP 6: LEN_DES
constexpr unsigned kSourceLength = 6;      // BP 7: LEN_SRC
constexpr unsigned kExtensionVersion = 7;  // BP 8: EXT_VER
constexpr unsigned kIdentifier = 8;        // BP 9 on: EXT_ID, then EXT_DES and EXT_SRC
constexpr unsigned kFixed = 8;
} // namespace er

} // namespace susp

namespace dfs {
namespace iso {

// Receives every entry of a System Use field and its continuation areas but
// CE, PD and ST, in recorded order; `e` holds `susp::length(e)` bytes (4 at
// least). A status other than 0 ends the walk with that status.
class SuspVisitor {
public:
    virtual unsigned long entry(const unsigned char *e) = 0;

protected:
    ~SuspVisitor() = default;
};

// Where the System Use field of directory record `rec` starts (after the
// identifier and its padding byte, ECMA-119 9.1.12) and its length, with
// `skip` bytes (SP's LEN_SKP) left out at its start.
void systemUseField(const unsigned char *rec, unsigned skip, const unsigned char **field, unsigned long *length);

// Walks the entries of `field` and of the continuation areas the CE entries
// point to, read with the logical block size of the mounted volume `vol`:
// at most DISCFS_SUSP_MAX_CONTINUATIONS areas and DISCFS_SUSP_MAX_BYTES
// bytes in all, each area read once. `*areas` receives the number of
// continuation areas read. Returns 0; 5 (an entry shorter than its header or
// longer than its area, a malformed CE, a chain longer than the bounds, one
// that comes back to an area already read, an area past the volume); 13;
// 14; the visitor's status.
unsigned long walkSystemUse(const tagCDFS_VOLUME *vol, unsigned long blockSize, const unsigned char *field,
                            unsigned long length, SuspVisitor &visitor, unsigned long *areas);

// Where the root directory of the primary tree (wide false) or of the
// Joliet tree starts: the logical block of its "." record. Returns 0, 12
// (no Joliet descriptor).
unsigned long rootStart(const tagCDFS_VOLUME *vol, bool wide, unsigned long *block);

// The System Use field of a record of the tree whose root "." `susp`
// describes: the root's own "." record (`isRootDot`) is read from its start,
// every other with the skip length of its SP.
inline unsigned skipFor(const tagDISCFS_CDFS_SUSP &susp, bool isRootDot) { return isRootDot ? 0 : susp.bSkip; }

} // namespace iso
} // namespace dfs

#endif
