// A directory record (ECMA-119 9.1) copied into the handle's extent record.
#ifndef DISCFS_CDFS_EXTENT_RECORD_H
#define DISCFS_CDFS_EXTENT_RECORD_H

#include <discfs/cdfs.h>

#include "ecma119.h"

namespace dfs {
namespace iso {

inline void fillExtent(const unsigned char *rec, tagCDFS_EXTENT *e)
{
    namespace dr = ecma119::dr;
    e->dwXarLength = dr::xarLength(rec);
    e->dwLocation = dr::location(rec);
    e->dwDataLength = dr::dataLength(rec);
    ut_memcpy(e->abRecorded, rec + dr::kRecorded, dr::kRecordedLength);
    e->bFlags = static_cast<unsigned char>(dr::flags(rec));
    e->bUnitSize = rec[dr::kFileUnitSize];
    e->bGapSize = rec[dr::kInterleaveGap];
    e->wVolumeSeq = static_cast<unsigned short>(dr::volumeSequence(rec));
}

} // namespace iso
} // namespace dfs

#endif
