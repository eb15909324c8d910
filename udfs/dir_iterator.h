// The one reader of a directory's File Identifier Descriptors (ECMA-167
// 4/14.4): the directory data as one run of bytes across logical blocks and
// recorded extents, with a position that can be kept and taken up again.
#ifndef DISCFS_UDFS_DIR_ITERATOR_H
#define DISCFS_UDFS_DIR_ITERATOR_H

#include <discfs/udfs.h>

#include "udfs/path_walk.h"

namespace dfs {

// Where a reader stands: the recorded extent (its descriptor's index among
// the recorded ones), the byte within it, the bytes of directory data from
// there on, and the FIDs passed. An open directory keeps it in its record.
struct DirPosition {
    unsigned long index = 0;
    unsigned long offset = 0;
    unsigned long long remain = 0;
    unsigned long long entries = 0;
};

// The position kept in an open directory, its first FID's, and keeping one.
DirPosition savedPosition(const tagUDFS_DIR *rec);
DirPosition firstPosition(const tagUDFS_DIR *rec);
void savePosition(tagUDFS_DIR *rec, const DirPosition &at);

// Reads the directory data on from a position. Callers read a FID's header,
// then its rest or skip it, and apply their own checks to what they read.
class DirIterator {
public:
    // The data of the directory entry `entry` recorded at `lba`, for a scan
    // that checks every FID against the block it starts in: embedded in the
    // entry, or in the extents named by the descriptors `descriptors` yields
    // (unrecorded extents taken off the data as they are met), read through
    // `window` one logical block of L bytes at a time. Moves forward only.
    DirIterator(CUdfsVol &vol, EntryView entry, AdCursor &descriptors, const tagLBA &lba, unsigned char *window,
                unsigned long L);
    // The data of an open directory from `at`, over the recorded descriptors
    // gathered in its record; each read fetches only the bytes asked for.
    DirIterator(CUdfsVol &vol, const tagUDFS_DIR *rec, const DirPosition &at);
    DirIterator(const DirIterator &) = delete;
    DirIterator &operator=(const DirIterator &) = delete;

    // Translates the extent the position lies in. 1 (open directory) or 6
    // (entry) when the position lies beyond the recorded descriptors; else the
    // statuses of descriptor stepping and translation.
    unsigned long locate();
    // Reads n bytes (n within remain()) into dst and moves past them,
    // crossing into as many following extents as needed; in a scan, block()
    // is then the logical block of the first of them. The statuses of locate
    // and of the reads.
    unsigned long read(unsigned char *dst, unsigned long n);
    // Moves n bytes on (at most to the end of the data) without reading; the
    // extents passed over are not translated. Open directories only.
    void skip(unsigned long long n);
    // One more FID passed.
    void countEntry() { ++at_.entries; }

    // The position reached: kept in an open directory's record, and taken
    // up again by constructing a reader from it.
    const DirPosition &position() const { return at_; }
    unsigned long long remain() const { return at_.remain; }
    unsigned long block() const { return block_; }

private:
    unsigned long locateInRecord();
    unsigned long locateInEntry();
    unsigned long enter(const unsigned char *ad);
    unsigned long fetch(unsigned char *dst, unsigned long n, unsigned long &take);
    unsigned long fetchThroughWindow(unsigned char *dst, unsigned long n, unsigned long &take);

    CUdfsVol &vol_;
    DirPosition at_;
    // The recorded descriptors: an open record's array, or an entry's cursor.
    const tagUDFS_DIR *rec_ = nullptr;
    const unsigned char *array_ = nullptr;
    AdCursor *cursor_ = nullptr;
    unsigned adType_;
    unsigned short partRef_;
    // Embedded data: the entry's own descriptor area, in the entry's block.
    const unsigned char *embedded_ = nullptr;
    // The extent located: its device extents, length and first logical block.
    HelperBlock<tagExtentAd> extents_;
    unsigned long extentN_ = 0;
    unsigned long length_ = 0;
    unsigned long firstBlock_ = 0;
    bool located_ = false;
    unsigned long block_;
    // The one-block window of a scan and the extent offset of the block in it.
    unsigned char *window_ = nullptr;
    unsigned long L_ = 0;
    unsigned long loaded_;
};

} // namespace dfs

#endif
