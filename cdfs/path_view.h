// A caller's path, narrow (8-bit) or wide (16-bit units, most significant
// byte first), seen as a sequence of character codes, so that path syntax is
// written once for both forms.
#ifndef DISCFS_CDFS_PATH_VIEW_H
#define DISCFS_CDFS_PATH_VIEW_H

#include <discfs/host.h>

#include "limits.h"

namespace dfs {
namespace iso {

constexpr unsigned kSeparator = '/';
constexpr unsigned kVersionMark = ';';
constexpr unsigned long kNone = 0xFFFFFFFFul;

struct PathView {
    const unsigned char *bytes;
    unsigned unitBytes;  // 1: narrow; 2: wide
    unsigned long units; // before the terminator

    static PathView narrow(const char *p)
    {
        return PathView{reinterpret_cast<const unsigned char *>(p), 1, ut_strlen(p)};
    }
    static PathView wide(const unsigned short *p)
    {
        return PathView{reinterpret_cast<const unsigned char *>(p), 2, ut_wstrlen(p)};
    }

    // The character code of unit i (a wide unit's high byte comes first).
    unsigned unit(unsigned long i) const
    {
        return unitBytes == 1 ? bytes[i] : (unsigned(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    }
    const unsigned char *at(unsigned long i) const { return bytes + i * unitBytes; }

    // The first unit equal to c in [from, to), or kNone.
    unsigned long find(unsigned c, unsigned long from, unsigned long to) const
    {
        for (unsigned long i = from; i < to; ++i)
            if (unit(i) == c)
                return i;
        return kNone;
    }
    // The last unit equal to c in [0, to), or kNone.
    unsigned long findLast(unsigned c, unsigned long to) const
    {
        for (unsigned long i = to; i > 0; --i)
            if (unit(i - 1) == c)
                return i - 1;
        return kNone;
    }
    // The first `length` units begin with the root name /CDROM.
    bool hasRootName(unsigned long length) const
    {
        if (length < kRootNameLength)
            return false;
        for (unsigned long i = 0; i < kRootNameLength; ++i)
            if (unit(i) != static_cast<unsigned char>(kRootName[i]))
                return false;
        return true;
    }
};

} // namespace iso
} // namespace dfs

#endif
