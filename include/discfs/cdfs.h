/*
 * discfs ISO 9660 (ECMA-119) and Joliet interface: one mounted volume at a
 * time, kept in exported globals. Calls are not thread-safe; the caller
 * serialises them.
 *
 * Paths begin with the root name "/CDROM"; wide paths are 16-bit units stored
 * most significant byte first (the character A is the byte pair 0x00 0x41).
 */
#ifndef DISCFS_CDFS_H
#define DISCFS_CDFS_H

#include "host.h"

typedef struct tagCDFS_PATH_TABLE_ENTRY tagCDFS_PATH_TABLE_ENTRY;
typedef struct tagCDFS_EXTENT tagCDFS_EXTENT;
typedef struct tagCDFS_FILE tagCDFS_FILE;
typedef struct tagCDFS_DIR tagCDFS_DIR;
typedef struct tagCDFS_DIR_ENTRY_INFO tagCDFS_DIR_ENTRY_INFO;

/* The mounted volume, behind g_pVolHandle. */
struct tagCDFS_VOLUME {
    unsigned char *pPrimary;             /* 2048-byte copy of the primary volume descriptor */
    unsigned char *pSupplementary;       /* dwSupplementaryCount 2048-byte copies, or null */
    unsigned long dwSupplementaryCount;  /* at most 8 */
    unsigned long dwBlockSize;           /* device sector size used for reads: 2048 */
};

/* Bytes 0-9 of a type L path table record, byte 8 cleared. The directory's
 * data starts at logical block dwLocation + bXarLength. */
struct __attribute__((packed)) tagCDFS_PATH_TABLE_ENTRY {
    unsigned char bIdLength;
    unsigned char bXarLength;
    unsigned long dwLocation;
    unsigned short wParent;
    unsigned char abId[2];
};

/* One directory record of a file (ECMA-119 9.1), in directory order. */
struct tagCDFS_EXTENT {
    unsigned long dwXarLength;   /* extended attribute record length, logical blocks */
    unsigned long dwLocation;    /* location of extent, logical blocks */
    unsigned long dwDataLength;  /* bytes */
    unsigned char abRecorded[7]; /* recording date and time */
    unsigned char bFlags;        /* file flags */
    unsigned char bUnitSize;     /* file unit size (0: not interleaved) */
    unsigned char bGapSize;      /* interleave gap size */
    unsigned short wVolumeSeq;   /* volume sequence number */
};

#define CDFS_FILE_MARKER 0x3B /* ';' */
#define CDFS_DIR_MARKER 0x2F  /* '/' */

/* File handle (24 bytes). */
struct tagCDFS_FILE {
    unsigned char bType;     /* 0x3B */
    unsigned char bFlags;    /* low four bits of the first record's file flags */
    unsigned char bNameLen;  /* identifier length as recorded */
    unsigned char bWide;     /* 1 when opened through the Joliet tree */
    unsigned char *pName;    /* identifier as recorded, version included, not terminated */
    unsigned long dwSize;    /* sum of the extents' data lengths */
    unsigned long dwPos;     /* 0 .. dwSize */
    unsigned long dwExtentCount;
    tagCDFS_EXTENT *pExtents;
};

/* Directory handle (24 bytes, the file handle's layout). */
struct tagCDFS_DIR {
    unsigned char bType;     /* 0x2F */
    unsigned char bFlags;    /* low four bits of the flags of the directory's '.' record */
    unsigned char bNameLen;  /* bytes of the directory's own name (0 for the root) */
    unsigned char bWide;
    unsigned char *pName;    /* the last path component, or null */
    unsigned long dwSize;    /* data length of the directory */
    unsigned long dwPos;     /* index of the next entry */
    unsigned long dwExtentCount; /* 1 */
    tagCDFS_EXTENT *pExtents;    /* from the '.' record */
};

/* Entry record filled by cdfs_dread (540 bytes). */
struct tagCDFS_DIR_ENTRY_INFO {
    unsigned short wYear;      /* 1900 + recording year */
    unsigned char bDay;
    unsigned char bMonth;
    unsigned char bHour;
    unsigned char bMinute;
    unsigned char bSecond;
    signed char bGmtOffset;    /* 15-minute steps */
    unsigned short wOwner;     /* from the extended attribute record, else 0 */
    unsigned short wGroup;
    unsigned short wPermissions; /* from the extended attribute record, else 0xAAAA */
    unsigned short wVersion;   /* version number from the identifier, 0 when none */
    unsigned long dwSize;      /* file size (all extents); 0 for a directory */
    unsigned long dwNameLen;
    unsigned long dwDirNameLen;
    unsigned char bWide;
    unsigned char abName[255];     /* version suffix removed, zero-filled */
    unsigned char abDirName[255];  /* the handle's name, or /CDROM for the root */
    unsigned char bAttributes;     /* file flags & 0x12 */
};

DISCFS_BEGIN_C

/* Mounts the last session's volume descriptor set. 0, 2, 13, 14, 18. */
DISCFS_API unsigned long cdfs_mount(tagCDFS_UDF_CALLBACK_TABLE *table);
/* Releases the volume, the caller cache and the table copy. Always 0. */
DISCFS_API unsigned long cdfs_umount(void);
/* Attaches (or, with null, removes) a caller cache. 0, 3, 18. */
DISCFS_API unsigned long cdfs_enable_cash(unsigned char *cache, unsigned long bytes,
                                          unsigned long segments);

/* Resolves the first pathLength characters of a directory path through the
 * type L path table. 0, 3, 6, 11, 13, 18 (wide: 10 and 12 instead of 6). */
DISCFS_API unsigned long CDFS_FindPathTableEntry(const char *path, long pathLength,
                                                 tagCDFS_PATH_TABLE_ENTRY *entry);
DISCFS_API unsigned long CDFS_FindPathTableEntryW(const unsigned short *path, long pathLength,
                                                  tagCDFS_PATH_TABLE_ENTRY *entry);

/* Files. 0, 3, 5, 6, 7, 10, 11, 12, 13, 14, 18 for the opens; 8 for a bad handle;
 * 9 for a read at the end of the file. */
DISCFS_API unsigned long cdfs_fopen(const char *path, tagCDFS_FILE **handle);
DISCFS_API unsigned long cdfs_fopenW(const unsigned short *path, tagCDFS_FILE **handle);
DISCFS_API unsigned long cdfs_fclose(tagCDFS_FILE *file);
DISCFS_API unsigned long cdfs_fread(tagCDFS_FILE *file, unsigned char *buffer, unsigned long length,
                                    unsigned long *bytesRead);
DISCFS_API unsigned long cdfs_fsize(tagCDFS_FILE *file, unsigned long *size);
DISCFS_API unsigned long cdfs_ftell(tagCDFS_FILE *file, unsigned long *pos);
DISCFS_API unsigned long cdfs_fseek(tagCDFS_FILE *file, unsigned long offset, unsigned long whence);
DISCFS_API unsigned long cdfs_feof(tagCDFS_FILE *file, unsigned long *eof);

/* Directories. 1 at the end; 4 for a bad handle. */
DISCFS_API unsigned long cdfs_dopen(const char *path, tagCDFS_DIR **handle);
DISCFS_API unsigned long cdfs_dopenW(const unsigned short *path, tagCDFS_DIR **handle);
DISCFS_API unsigned long cdfs_dclose(tagCDFS_DIR *dir);
DISCFS_API unsigned long cdfs_dread(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info);
DISCFS_API unsigned long cdfs_dseek(tagCDFS_DIR *dir, unsigned long index);

DISCFS_END_C

#endif
