// The path walk shared by FileOpen and DirOpen: allocation descriptor
// stepping through Allocation Extent Descriptors (ECMA-167 4/14.5), File
// Identifier Descriptor checks, and the gathering of a file's recorded
// descriptors into an open record.
#ifndef DISCFS_UDFS_PATH_WALK_H
#define DISCFS_UDFS_PATH_WALK_H

#include <discfs/udfs.h>

#include "udfs/file_structure.h"
#include "udfs/helper_alloc.h"
#include "udfs/translation.h"

namespace dfs {

// Yields the allocation descriptors of an entry copy one at a time, reading
// the continuations named by type 3 descriptors into the entry's own
// descriptor area, a piece of whole descriptors at a time.
class AdCursor {
public:
    AdCursor(CUdfsVol &vol, EntryView entry, unsigned short partRef);
    AdCursor(const AdCursor &) = delete;
    AdCursor &operator=(const AdCursor &) = delete;

    // The next descriptor, or null in *ad when the descriptors are used up.
    // A descriptor whose whole extent length word is 0 is returned as it is.
    unsigned long next(const unsigned char **ad);
    unsigned long descriptorSize() const { return size_; }
    unsigned long leftInPiece() const { return piece_ - pos_; }
    unsigned long pending() const { return pending_; }

private:
    unsigned long enterContinuation(const unsigned char *ad);

    CUdfsVol &vol_;
    unsigned adType_;
    unsigned long size_;
    unsigned short partRef_;
    unsigned char *area_;
    unsigned long capacity_; // the entry's L_AD, whole descriptors
    unsigned long piece_;    // bytes of descriptors in the area now
    unsigned long pos_;
    HelperBlock<tagExtentAd> aedExtents_;
    unsigned long aedExtentN_;
    unsigned long aedOffset_; // next piece's byte offset in the AED extent
    unsigned long pending_;   // descriptor bytes of the AED not yet read
    unsigned long inRow_;
    unsigned long total_;
};

using udf::translateInto;

// Units of the volume's root name that every path begins with.
constexpr unsigned kRootPrefixUnits = 6;

// True when the path begins with the volume's six-unit root name.
bool pathHasRootPrefix(const CUdfsVol &vol, const unsigned short *path);

// A FID's ICB (a long_ad) that names no extent: length, block and partition
// all zero.
bool icbIsZero(const unsigned char *icb);

// What a walk found: the ICB of the last component and the File Identifier
// of its FID (empty for the root directory).
struct WalkResult {
    tagLongAd icb;
    unsigned char name[255];
    unsigned long nameLength;
};

// Walks `path` from the root directory of the first File Set Descriptor. For a
// directory every component must name a directory and a trailing separator is
// allowed; for a file the last component must name a file. The path's root
// prefix has been checked by the caller.
unsigned long walkPath(CUdfsVol &vol, unsigned short *path, bool directory, WalkResult &out);

// The first 58 bytes of an open record (the same in files and directories),
// built from the entry in force: size, name, descriptor type and arrays. The
// blocks are released with the head unless an open record takes them over.
struct RecordHead {
    explicit RecordHead(HelperAlloc alloc) : name(alloc), extADs(alloc), longADs(alloc), shortADs(alloc) {}
    HelperBlock<unsigned char> name;
    HelperBlock<tagExtAd> extADs;
    HelperBlock<tagLongAd> longADs;
    HelperBlock<tagShortAd> shortADs;
    unsigned long long size = 0;
    unsigned long countOrStart = 0;
    unsigned long offset = 0;
    unsigned short partRef = 0;
    unsigned short adType = 0;
    unsigned char nameLength = 0;
};

// Fills `head`. Returns 0 or 14, 15, 16 and the statuses of the reads,
// translations and tag checks of the Allocation Extent Descriptors.
unsigned long buildRecordHead(CUdfsVol &vol, EntryView entry, const tagLBA &lba, const unsigned char *name,
                              unsigned long nameLength, RecordHead &head);

// The entry in force of an ICB, as GetFileEntry hands it out.
struct EntryCopy {
    explicit EntryCopy(CUdfsVol &vol) : fe(HelperAlloc{vol.m_pHelper}), efe(HelperAlloc{vol.m_pHelper}) {}
    unsigned long read(CUdfsVol &vol, tagLongAd *icb);
    EntryView view() const { return EntryView(fe.get(), efe.get()); }
    HelperBlock<tagFileEnt> fe;
    HelperBlock<tagExtFileEnt> efe;
    tagLBA lba = {0, 0};
};

// A first File Set Descriptor is held: the root directory is known.
bool hasFileSet(const CUdfsVol &vol);

// The checks FileOpen and DirOpen make before the walk: 18 without a file
// set, 11 for a path without the root prefix or shorter than `minUnits`.
unsigned long checkOpen(CUdfsVol &vol, unsigned short *path, unsigned long minUnits);

// The record takes the head's blocks over.
template <class Record> void storeRecordHead(Record *rec, RecordHead &head, unsigned char marker)
{
    rec->pName = head.name.release();
    rec->pExtADs = head.extADs.release();
    rec->pLongADs = head.longADs.release();
    rec->pShortADs = head.shortADs.release();
    rec->qwSize = head.size;
    rec->qwRemain = head.size - head.offset;
    rec->dwADCount = head.countOrStart;
    rec->dwADIndex = 0;
    rec->dwOffset = head.offset;
    rec->wPartRef = head.partRef;
    rec->wADType = head.adType;
    rec->cMarker = marker;
    rec->cNameLen = head.nameLength;
}

// The argument checks and the walk shared by FileOpen and DirOpen, run under
// the volume lock; `found` names the FID the last component matched.
inline unsigned long walkOpen(CUdfsVol &vol, unsigned short *path, unsigned long *pHandle, bool directory,
                              WalkResult &found)
{
    if (!vol.m_pHelper || !pHandle)
        return DFS_NOT_READY;
    *pHandle = 0;
    // A file's path holds at least a separator and one unit after the root.
    const unsigned long status = checkOpen(vol, path, directory ? kRootPrefixUnits : kRootPrefixUnits + 2);
    if (status != DFS_OK)
        return status;
    return walkPath(vol, path, directory, found);
}

// The open of what a walk found: the entry in force of its ICB and a zeroed
// record whose first 58 bytes are filled, the name the FID's identifier.
// `entry` keeps the entry copy for the caller.
template <class Record>
unsigned long openFound(CUdfsVol &vol, WalkResult &found, bool directory, EntryCopy &entry,
                        HelperBlock<Record> &record)
{
    unsigned long status = entry.read(vol, &found.icb);
    if (status != DFS_OK)
        return status;
    if (!record.allocate(sizeof(Record)))
        return DFS_NO_MEMORY;
    ut_memset(record.get(), 0, sizeof(Record));
    RecordHead head(HelperAlloc{vol.m_pHelper});
    status = buildRecordHead(vol, entry.view(), entry.lba, found.name, found.nameLength, head);
    if (status != DFS_OK)
        return status;
    storeRecordHead(record.get(), head, directory ? UDFS_DIR_MARKER : UDFS_FILE_MARKER);
    return DFS_OK;
}

// FileOpen after its walk, under the volume lock: the open-file record of the
// file whose FID is `found`, its handle in *pHandle.
unsigned long openFoundFile(CUdfsVol &vol, WalkResult &found, unsigned long *pHandle);

// DirOpen after its walk, under the volume lock: the open-directory record of
// the directory whose FID is `found`, its handle in *pHandle.
unsigned long openFoundDirectory(CUdfsVol &vol, WalkResult &found, unsigned long *pHandle);

// Releases an open record and what it owns: its head's blocks, then the
// record. The marker is cleared first, so a second close of the same handle
// fails the marker test.
template <class Record> void releaseRecord(CUdfsHelper *helper, Record *rec)
{
    rec->cMarker = 0;
    const HelperAlloc alloc{helper};
    HelperBlock<Record> record(alloc, rec);
    RecordHead head(alloc);
    head.name.reset(rec->pName);
    head.extADs.reset(rec->pExtADs);
    head.longADs.reset(rec->pLongADs);
    head.shortADs.reset(rec->pShortADs);
}

// ---- Descriptors of an open record ----
// Descriptors held: dwADCount, or 1 for data embedded in the entry (whose
// field 40 holds dwStart).
template <class Record> unsigned long recordDescriptorCount(const Record *rec)
{
    if (rec->wADType == ecma167::icb::kAdEmbedded)
        return rec->pLongADs ? 1 : 0;
    return rec->dwADCount;
}

template <class Record> bool recordHasDescriptors(const Record *rec)
{
    return rec->pShortADs || rec->pExtADs || rec->pLongADs;
}

// The array present, looked for in the order short, ext, long, with its type.
template <class Record> const unsigned char *recordArray(const Record *rec, unsigned &adType)
{
    if (rec->pShortADs) {
        adType = ecma167::icb::kAdShort;
        return reinterpret_cast<const unsigned char *>(rec->pShortADs);
    }
    if (rec->pExtADs) {
        adType = ecma167::icb::kAdExtended;
        return reinterpret_cast<const unsigned char *>(rec->pExtADs);
    }
    adType = ecma167::icb::kAdLong;
    return reinterpret_cast<const unsigned char *>(rec->pLongADs);
}

// Length of descriptor `index` (the caller checked it against the count).
template <class Record> unsigned long recordDescriptorLength(const Record *rec, unsigned long index)
{
    unsigned adType = 0;
    const unsigned char *array = recordArray(rec, adType);
    return descriptorLength(array + index * descriptorSize(adType), adType);
}

template <class Record>
unsigned long translateRecordDescriptor(CUdfsVol &vol, const Record *rec, unsigned long index,
                                        HelperBlock<tagExtentAd> &extents, unsigned long &extentN)
{
    unsigned adType = 0;
    const unsigned char *array = recordArray(rec, adType);
    return translateInto(vol, array + index * descriptorSize(adType), adType, rec->wPartRef, extents, extentN);
}

} // namespace dfs

#endif
