// Where the last cdfs_fopen / cdfs_fopenW matched in its directory, and the
// proof that no record before that place can match a name sorting after it,
// so that the next lookup of a later name in the same directory goes on from
// there instead of walking the directory from its start again.
//
// A lookup matches the first file record (not a directory) whose identifier,
// up to its first version separator (';' of ECMA-119 7.5.1, the unit 0x003B
// in a Joliet tree), equals the name asked for, which itself holds no
// separator (a path's name ends at its first one; a name that held one would
// get no hint). That part of an identifier is the record's key. ECMA-119 9.3
// records a directory's files in ascending order of their identifiers; the
// key order used here (byte by byte, a key before any longer key it begins)
// agrees with that order for d-characters (all above the '.' between name and
// extension and the space 9.3 pads the shorter one with) and with the order of
// the most-significant-byte-first units of a Joliet tree. When the file
// records from the directory's start up to the last match R were seen in
// strictly ascending key order and the new name sorts after key(R), R and
// every file record before it have keys below the name and cannot match: the
// lookup may go on after R. Nothing here relies on the disc keeping the order: it is checked on
// every record a lookup passes, and a directory that breaks it (unsorted, two
// records of one key such as versions or duplicates) keeps no hint, so its
// lookups walk from the start and find the first match as before. The
// continuations of a multi-extent file (6.5.1) repeat its identifier and
// belong to it; they do not break the order.
//
// The record keeps the window the lookup read the directory through, so the
// next lookup finds the matched record's block still held. One record for
// the library, kept beside the mounted volume, never allocated.
#ifndef DISCFS_CDFS_LOOKUP_HINT_H
#define DISCFS_CDFS_LOOKUP_HINT_H

#include <stdint.h>

#include <discfs/cdfs.h>

#include "dir_cursor.h"
#include "mount_stamp.h"
#include "record_window.h"

namespace dfs {
namespace iso {

// The bytes of the identifier `id` before its first version separator on
// whole units of `unitBytes` (1, or 2 for a Joliet tree).
unsigned long keyLength(const unsigned char *id, unsigned long idLen, unsigned unitBytes);

// The key order: negative, zero or positive as key a sorts before, with or
// after key b.
int compareKeys(const unsigned char *a, unsigned long aLen, const unsigned char *b, unsigned long bLen);

// Follows the records a lookup passes, in directory order, and tells whether
// their file records have come in strictly ascending key order so far.
class KeyOrder {
public:
    void see(const unsigned char *rec, unsigned unitBytes);
    bool ascending() const { return ascending_; }
    // The name sorts after the key of the last file record seen.
    bool before(const unsigned char *name, unsigned long nameBytes) const
    {
        return seen_ && compareKeys(last_, lastLen_, name, nameBytes) < 0;
    }

private:
    bool ascending_ = true;
    bool seen_ = false;
    bool continuable_ = false; // the last record seen was a file record with the multi-extent flag
    unsigned long lastLen_ = 0;
    unsigned char last_[255];
};

class LookupHint {
public:
    RecordWindow window;
    DirCursor cursor{window};

    // True when a lookup of `name` in the directory recorded at `location`
    // (behind an extended attribute record of `xarLength` blocks) on the
    // same mount, block sizes and tree may go on from the record the last
    // lookup matched: that lookup proved every file record up to that one
    // in ascending order, and the name sorts after its key.
    bool applies(const tagCDFS_VOLUME *vol, unsigned long blockSize, unsigned long location, unsigned long xarLength,
                 unsigned unitBytes, const unsigned char *name, unsigned long nameBytes) const;
    // The matched record and the order as the lookup that matched it left them.
    const DirCursor::Mark &match() const { return match_; }
    const KeyOrder &order() const { return order_; }
    // Notes the record a lookup matched at `match`, with `order` as it stood
    // after that record; kept only when the order is ascending.
    void remember(const tagCDFS_VOLUME *vol, unsigned long blockSize, unsigned long location, unsigned long xarLength,
                  unsigned unitBytes, const DirCursor::Mark &match, const KeyOrder &order);
    void forget() { stamp_.forget(); }
    // A new mount: no earlier record matches, even for a volume at the same address.
    void newMount() { stamp_.newMount(); }

private:
    MountStamp stamp_;
    unsigned long location_ = 0;
    unsigned long xarLength_ = 0;
    unsigned unitBytes_ = 0;
    DirCursor::Mark match_{};
    KeyOrder order_;
};

LookupHint &lookupHint();

} // namespace iso
} // namespace dfs

#endif
