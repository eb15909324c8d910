/*
 * discfs extension: directory entries with their place on the medium, and
 * files opened by such an entry instead of by path.
 *
 * The published directory records (tagCDFS_DIR_ENTRY_INFO,
 * tagUDFS_DIR_ENTRY_INFO) carry no location, so a host that lists a directory
 * and then reads its files has to open each one by path, and every open looks
 * the name up in the directory again. The directory reads here return the
 * published record unchanged together with an entry record, and the opens
 * here turn such an entry into the handle the path open would have given,
 * reading only the entry's own descriptors.
 *
 * These functions are additions: every published function, record and status
 * behaves as before whether or not they are used, and handles made here are
 * read, positioned and closed with the published functions (cdfs_fread,
 * cdfs_fclose, udfs_fread_ex, udfs_fclose_ex ...).
 */
#ifndef DISCFS_ENTRIES_H
#define DISCFS_ENTRIES_H

#include "cdfs.h"

/*
 * ISO 9660: where an entry returned by discfs_cdfs_dread is recorded (48
 * bytes). dwDirectory and dwOffset name its first directory record (ECMA-119
 * 9.1); a file recorded in several extents (6.5.1) has dwRecordCount records
 * whose data lengths add up to qwSize.
 */
typedef struct tagDISCFS_CDFS_ENTRY {
    unsigned long dwDirectory;    /* logical block where the directory's data starts */
    unsigned long dwIndex;        /* the entry's index in the directory (as cdfs_dseek counts) */
    unsigned long dwOffset;       /* byte offset of its first record in the directory's data */
    unsigned long dwRecordCount;  /* directory records of the entry (1, or more for a multi-extent file) */
    unsigned long long qwSize;    /* data lengths of those records summed; 0 for a directory */
    tagCDFS_EXTENT first;         /* the first record, as a file handle's extent record holds it */
} tagDISCFS_CDFS_ENTRY;

DISCFS_BEGIN_C

/*
 * cdfs_dread, and for an entry delivered (status 0) its place in `entry`
 * (which may be null). The statuses, the 540-byte record and the handle's
 * index are those of cdfs_dread; `entry` is zero-filled on every other
 * status.
 */
DISCFS_API unsigned long discfs_cdfs_dread(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info,
                                           tagDISCFS_CDFS_ENTRY *entry);

/*
 * Opens the file `entry` names, an entry that discfs_cdfs_dread returned for
 * the directory handle `dir` (still open, on the same mount). Only the
 * entry's own records are read again and checked against `entry` (its
 * directory's start, the first record's location, data length, flags,
 * extended attribute length, unit size and gap, the number of records); the
 * handle is the one cdfs_fopen (or cdfs_fopenW, for a Joliet handle) gives
 * for a path whose first matching record is this one. `*handle` is null on
 * every status but 0. Returns 0; 3 (unusable block size, a run of extents
 * beyond 4 GiB or 65535 records); 4 (not a directory handle); 5 (no such
 * record at that place, or it differs from `entry`; a malformed record or
 * continuation); 6 (the entry is a directory, or the directory ends inside
 * the file's run of extents, as cdfs_fopen finds it); 13 (read failed); 14
 * (no memory); 18 (null argument, not mounted).
 */
DISCFS_API unsigned long discfs_cdfs_fopen_entry(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY *entry,
                                                 tagCDFS_FILE **handle);

DISCFS_END_C

#ifdef __cplusplus
#include "udfs.h"

/*
 * UDF: the File Identifier Descriptor (ECMA-167 4/14.4) behind an entry
 * returned by discfs_udfs_dread (284 bytes).
 */
typedef struct tagDISCFS_UDFS_ENTRY {
    unsigned long long qwIndex;      /* the entry's index in the directory (as udfs_dseek counts) */
    unsigned char abIcb[16];         /* the descriptor's ICB, a long_ad (4/14.14.2) as recorded */
    unsigned short wFileVersion;     /* File Version Number */
    unsigned char bCharacteristics;  /* File Characteristics */
    unsigned char bIdLength;         /* L_FI */
    unsigned char abId[255];         /* File Identifier as recorded (compression ID included), zero-filled;
                                        all zero for a parent's descriptor, whose identifier is not read */
    unsigned char bReserved;         /* zero */
} tagDISCFS_UDFS_ENTRY;

extern "C" {

/*
 * udfs_dread_ex, and for an entry delivered (status 0) its descriptor in
 * `entry` (which may be null). Statuses, record and position as
 * udfs_dread_ex; `entry` is zero-filled on every other status.
 */
DISCFS_API unsigned long discfs_udfs_dread_ex(CUdfsVol *vol, unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info,
                                              tagDISCFS_UDFS_ENTRY *entry);

/*
 * Opens the file `entry` names, an entry discfs_udfs_dread_ex returned on
 * `vol`: its (Extended) File Entry is read and its allocation descriptors
 * gathered as udfs_fopen_ex does for a path whose last component matches
 * this descriptor, and the handle is the one that open gives. On a mounted
 * volume *handle is 0 unless 0 is returned. Returns 0; 5 (an identifier
 * length of 0, an all-zero ICB); 6 (the entry is not a plain file: File
 * Characteristics other than 0 with the Existence bit ignored, as for a
 * directory, a parent or a deleted entry); 18 (no volume, null argument, not
 * mounted); the statuses of udfs_fopen_ex for reading the entry and gathering
 * its descriptors.
 */
DISCFS_API unsigned long discfs_udfs_fopen_entry_ex(CUdfsVol *vol, const tagDISCFS_UDFS_ENTRY *entry,
                                                    unsigned long *handle);

/*
 * Opens the directory `entry` names, an entry discfs_udfs_dread_ex returned
 * on `vol`, as udfs_dopen_ex opens a path whose last component matches this
 * descriptor: the handle is the one that open gives, without walking the
 * path from the root. On a mounted volume *handle is 0 unless 0 is
 * returned. Returns 0; 5 (an identifier length of 0, an all-zero ICB); 6 (the
 * entry is not a directory: File Characteristics other than the Directory
 * bit alone with the Existence bit ignored, as for a file, a parent or a
 * deleted entry); 18 (no volume, null argument, not mounted); the statuses of
 * udfs_dopen_ex for reading the entry and gathering its descriptors.
 */
DISCFS_API unsigned long discfs_udfs_dopen_entry_ex(CUdfsVol *vol, const tagDISCFS_UDFS_ENTRY *entry,
                                                    unsigned long *handle);

/* The same on the volume of the single-volume family (18 when none is mounted). */
DISCFS_API unsigned long discfs_udfs_dread(unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info,
                                           tagDISCFS_UDFS_ENTRY *entry);
DISCFS_API unsigned long discfs_udfs_fopen_entry(const tagDISCFS_UDFS_ENTRY *entry, unsigned long *handle);
DISCFS_API unsigned long discfs_udfs_dopen_entry(const tagDISCFS_UDFS_ENTRY *entry, unsigned long *handle);

} /* extern "C" */

#endif /* __cplusplus */

#endif
