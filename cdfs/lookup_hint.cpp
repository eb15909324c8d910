// The record of the last name lookup and the key order it checks (see lookup_hint.h).
#include "lookup_hint.h"

#include "ecma119.h"

namespace dfs {
namespace iso {

namespace dr = ecma119::dr;

unsigned long keyLength(const unsigned char *id, unsigned long idLen, unsigned unitBytes)
{
    for (unsigned long i = 0; i + unitBytes <= idLen; i += unitBytes)
        if (id[i + unitBytes - 1] == dr::kVersionSeparator && (unitBytes == 1 || id[i] == 0))
            return i;
    return idLen;
}

int compareKeys(const unsigned char *a, unsigned long aLen, const unsigned char *b, unsigned long bLen)
{
    const int common = ut_memcmp(a, b, aLen < bLen ? aLen : bLen);
    if (common != 0)
        return common;
    return aLen < bLen ? -1 : aLen > bLen ? 1 : 0;
}

void KeyOrder::see(const unsigned char *rec, unsigned unitBytes)
{
    if (dr::isDirectory(rec)) {
        continuable_ = false; // directories never match a file lookup
        return;
    }
    const unsigned char *id = dr::id(rec);
    const unsigned long len = keyLength(id, dr::idLength(rec), unitBytes);
    const int order = seen_ ? compareKeys(last_, lastLen_, id, len) : -1;
    // A continuation repeats the key of the file it belongs to, already in the order.
    if (!(order == 0 && continuable_)) {
        if (order >= 0)
            ascending_ = false;
        ut_memcpy(last_, id, len);
        lastLen_ = len;
        seen_ = true;
    }
    continuable_ = (dr::flags(rec) & dr::kMultiExtent) != 0;
}

bool LookupHint::applies(const tagCDFS_VOLUME *vol, unsigned long blockSize, unsigned long location,
                         unsigned long xarLength, unsigned unitBytes, const unsigned char *name,
                         unsigned long nameBytes) const
{
    // On one mount the directory at one place is the one the hint was made in:
    // the data length its "." record gave, carried in the mark, still holds.
    return stamp_.holds(vol, blockSize) && location == location_ && xarLength == xarLength_ &&
           unitBytes == unitBytes_ && order_.ascending() && keyLength(name, nameBytes, unitBytes) == nameBytes &&
           order_.before(name, nameBytes);
}

void LookupHint::remember(const tagCDFS_VOLUME *vol, unsigned long blockSize, unsigned long location,
                          unsigned long xarLength, unsigned unitBytes, const DirCursor::Mark &match,
                          const KeyOrder &order)
{
    if (!order.ascending()) {
        stamp_.forget();
        return;
    }
    stamp_.take(vol, blockSize);
    location_ = location;
    xarLength_ = xarLength;
    unitBytes_ = unitBytes;
    match_ = match;
    order_ = order;
}

} // namespace iso
} // namespace dfs
