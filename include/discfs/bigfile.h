/*
 * discfs extension: ISO 9660 files of any size up to the volume, with 64-bit
 * sizes and positions, and the block table of zisofs-compressed files.
 *
 * ECMA-119 records a file of 4 GiB and more as a run of directory records
 * with the multi-extent flag (6.5.1, level 3); the published file handle has
 * a 32-bit size, so the published open refuses such a run (status 3) and the
 * published directory read shows 0xFFFFFFFF for its size. The handle here
 * holds the extents' data lengths summed in 64 bits.
 *
 * These functions are additions: every published function, record and status
 * behaves as before whether or not they are used. The handle here carries its
 * own marker, so the published file functions refuse it (status 8) and the
 * functions here refuse a published file handle.
 */
#ifndef DISCFS_BIGFILE_H
#define DISCFS_BIGFILE_H

#include "entries.h"

#define DISCFS_CDFS_FILE64_MARKER 0x3A /* ':' */

/* File handle of any size (32 bytes). */
typedef struct tagDISCFS_CDFS_FILE64 {
    unsigned char bType;           /* DISCFS_CDFS_FILE64_MARKER */
    unsigned char bFlags;          /* low four bits of the first record's file flags */
    unsigned char bNameLen;        /* identifier length as recorded */
    unsigned char bWide;           /* 1 when opened through the Joliet tree */
    unsigned char *pName;          /* identifier as recorded, version included, not terminated */
    unsigned long long qwSize;     /* the extents' data lengths summed */
    unsigned long long qwPos;      /* 0 .. qwSize */
    unsigned long dwExtentCount;
    tagCDFS_EXTENT *pExtents;      /* the directory records of the file, in directory order */
} tagDISCFS_CDFS_FILE64;

/*
 * The zisofs header of a file whose Rock Ridge ZF entry names the "pz"
 * algorithm (24 bytes): the 16-byte header at the start of the file's data
 * (magic 37 E4 53 96 C9 DB D6 07, uncompressed size, header size in 4-byte
 * units, log2 of the block size), checked against ZF, followed by the table
 * of ceil(size / block size) + 1 little-endian 32-bit block pointers.
 * zisofs2, which xorriso writes for files of any size (ZF version 2,
 * algorithm "PZ"), has a 24-byte header (magic EF 22 55 A1 BC 1B 95 A0, a
 * reserved byte, header size in 4-byte units, algorithm 1 for zlib, log2 of
 * the block size, 64-bit uncompressed size, four reserved bytes) and 64-bit
 * pointers; its blocks are zlib streams as in zisofs.
 */
typedef struct tagDISCFS_ZISOFS {
    unsigned long long qwSize;     /* uncompressed size */
    unsigned long dwBlockSize;     /* 32768, 65536 or 131072 (log2 15, 16, 17); zisofs2 up to 1 MiB (log2 20) */
    unsigned long dwBlockCount;    /* blocks of the uncompressed data */
    unsigned long dwTableOffset;   /* byte offset of the pointer table in the file */
    unsigned char bHeaderSize;     /* in 4-byte units, as recorded */
    unsigned char bBlockLog;
    unsigned char bVersion;        /* 1: zisofs; 2: zisofs2 */
    unsigned char bPointerSize;    /* bytes of a block pointer: 4 (zisofs) or 8 (zisofs2) */
} tagDISCFS_ZISOFS;

DISCFS_BEGIN_C

/*
 * Opens the file `entry` names, as discfs_cdfs_fopen_entry does, with no
 * limit of 4 GiB on its size: the run may hold up to 65535 records whose
 * data lengths add up to any size. Each extent lies within the volume space
 * of the primary descriptor and no two extents of the file share a block.
 * Returns 0; 3 (unusable block size, more than 65535 records); 4; 5 (as
 * discfs_cdfs_fopen_entry, and extents that overlap or end past the volume
 * space); 6; 13; 14; 18.
 */
DISCFS_API unsigned long discfs_cdfs_fopen64_entry(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY *entry,
                                                   tagDISCFS_CDFS_FILE64 **handle);

/* Releases the handle. 0; 8 (not such a handle); 18 (null). */
DISCFS_API unsigned long discfs_cdfs_fclose64(tagDISCFS_CDFS_FILE64 *file);

/*
 * Reads up to `length` bytes from the position, as cdfs_fread does: 0 with
 * *bytesRead the bytes delivered; 9 at the end of the file (nothing read);
 * 3 (unusable block size); 5 (an interleaved extent the file's records
 * describe inconsistently); 8; 13; 18.
 */
DISCFS_API unsigned long discfs_cdfs_fread64(tagDISCFS_CDFS_FILE64 *file, unsigned char *buffer,
                                             unsigned long length, unsigned long *bytesRead);

/* The size, position and end test, as cdfs_fsize, cdfs_ftell and cdfs_feof. 0; 8; 18. */
DISCFS_API unsigned long discfs_cdfs_fsize64(const tagDISCFS_CDFS_FILE64 *file, unsigned long long *size);
DISCFS_API unsigned long discfs_cdfs_ftell64(const tagDISCFS_CDFS_FILE64 *file, unsigned long long *pos);
DISCFS_API unsigned long discfs_cdfs_feof64(const tagDISCFS_CDFS_FILE64 *file, unsigned long *eof);

/*
 * Moves the position, as cdfs_fseek does (whence 0 from the start, 1 from
 * the position, 2 from the end): 0; 3 (a position before the start or past
 * the end, or another whence; the position is unchanged); 8; 18.
 */
DISCFS_API unsigned long discfs_cdfs_fseek64(tagDISCFS_CDFS_FILE64 *file, long long offset, unsigned long whence);

/*
 * Reads and checks the zisofs header of `file`, whose entry's Rock Ridge
 * view (discfs_cdfs_dread_rr) carries ZF with zfAlgorithm "pz" (or "PZ"):
 * the magic (which tells zisofs from zisofs2), the header size (at least 4
 * units; zisofs2: 6), the block-size log (15 to 17; zisofs2: 15 to 20), the
 * zisofs2 algorithm (1, zlib), the uncompressed size and block-size log
 * equal to ZF's, and the pointer table within the file.
 * The file's position is left where it was. Returns 0; 3 (unusable block
 * size); 5 (not a zisofs file, or a header that disagrees with ZF or with
 * the file's size); 8; 13; 18.
 */
DISCFS_API unsigned long discfs_cdfs_zisofs_header(tagDISCFS_CDFS_FILE64 *file, unsigned long long zfSize,
                                                   unsigned char zfBlockLog, tagDISCFS_ZISOFS *zisofs);

/*
 * Where the compressed bytes of block `index` (0 .. dwBlockCount - 1) lie in
 * `file`: the two pointers of the table that bound it, read and checked
 * (the second not below the first, both past the table and within the file,
 * a block of at most twice the block size plus 1024 bytes). A length of 0
 * is a block of zero bytes. The file's position is left where it was.
 * Returns 0; 3 (index out of range, unusable block size); 5 (pointers that
 * go backwards, point into the header or table, or past the file; a record
 * `zisofs` that is not the header of this file); 8; 13; 18.
 */
DISCFS_API unsigned long discfs_cdfs_zisofs_block(tagDISCFS_CDFS_FILE64 *file, const tagDISCFS_ZISOFS *zisofs,
                                                  unsigned long index, unsigned long long *offset,
                                                  unsigned long *length);

DISCFS_END_C

#endif
