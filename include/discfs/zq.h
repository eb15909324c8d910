/*
 * discfs platform wrapper: the ZQcdfs_* / ZQudfs_* face of the library for the
 * host platform. Library status codes become ZQ status values, a mount takes a
 * host operations table (and hands back a host record), and an open file of
 * either file system is offered to the host's stream framework as a table of
 * four operations. One wrapper mount, ISO 9660 or UDF, exists at a time.
 *
 * The library calls the host platform's ZQMemcpy and ZQMemset (contracts of
 * memcpy and memset); the host links its own.
 */
#ifndef DISCFS_ZQ_H
#define DISCFS_ZQ_H

#include "cdfs.h"
#include "udfs.h"

/* ZQ status values. */
enum tagZQ_STATUS {
    ZQ_SUCCESS = 6,      /* library status 0 */
    ZQ_FAILURE = 9,      /* any library failure; host record not allocated */
    ZQ_NOT_SUPPORTED = 11, /* the stream write operation */
    ZQ_OUT_OF_RANGE = 14,  /* stream seek: unsupported origin or offset */
    ZQ_NULL_ARGUMENT = 15  /* a required pointer argument is null */
};

/* Host packet-command function: (command handle & 0xFF, 12-byte command
 * block, reply buffer, length, user data given at mount); 0 on success. */
typedef int (*PFN_ZQ_PACKET_COMMAND)(int handle, const unsigned char *cdb, unsigned char *buffer,
                                     unsigned long length, unsigned long userData);

/* Host operations table given to a wrapper mount (16 bytes, caller-owned). */
struct tagZQ_HOST_OPERATIONS {
    PFN_ZQ_PACKET_COMMAND pfnPacketCommand; /* 0 */
    PFN_CDFS_UDF_MALLOC pfnMalloc;          /* 4: also allocates the host record */
    PFN_CDFS_UDF_FREE pfnFree;              /* 8: also releases the host record */
    unsigned long dwHostWord;               /* 12: kept in the record, not used */
};

/* Host record of a wrapper mount (28 bytes, from pfnMalloc, released at unmount). */
struct tagZQ_HOST_RECORD {
    unsigned long dwUserData;                /* 0: passed to every packet command */
    PFN_ZQ_PACKET_COMMAND pfnPacketCommand;  /* 4 */
    PFN_CDFS_UDF_FREE pfnFree;               /* 8: releases this record */
    unsigned long dwHostWord;                /* 12 */
    tagCDFS_UDF_CALLBACK_TABLE Callbacks;    /* 16: the table the file system mounts with */
};

/* Stream operations. The stream's first 32-bit word is the library file
 * handle. read: bytes read or -1; write: 11; seek (offset: signed 64-bit,
 * low word first): 0, -1 or 14; close: 0 or -1. */
typedef long (*PFN_ZQ_READ_OP)(void *stream, unsigned char *buffer, unsigned long length);
typedef long (*PFN_ZQ_WRITE_OP)(void *stream, unsigned char *buffer, unsigned long length);
typedef long (*PFN_ZQ_SEEK_OP)(void *stream, long long *offset, long origin);
typedef long (*PFN_ZQ_CLOSE_OP)(void *stream);

struct tagZQ_FILE_OPS {
    PFN_ZQ_READ_OP pfnRead;   /* 0 */
    PFN_ZQ_WRITE_OP pfnWrite; /* 4 */
    PFN_ZQ_SEEK_OP pfnSeek;   /* 8 */
    PFN_ZQ_CLOSE_OP pfnClose; /* 12 */
};

extern "C" {

/* The host platform's memory routines (not part of the library). */
void *ZQMemcpy(void *dst, const void *src, unsigned long n);
void *ZQMemset(void *p, int value, unsigned long n);

/* 6 for 0, 9 for any other library status. */
DISCFS_API long CFDS_TO_ZQ_STATUS(unsigned long status);

DISCFS_API extern tagZQ_HOST_RECORD *g_cdfs_udf_volume;
DISCFS_API extern tagZQ_FILE_OPS cdfsFileOps;
DISCFS_API extern tagZQ_FILE_OPS udfsFileOps;
DISCFS_API extern tagZQ_FILE_OPS *pcdfsFileOps;
DISCFS_API extern tagZQ_FILE_OPS *pudfsFileOps;

/* Mount through a host operations table; *record receives the host record.
 * 6, 9, or 15 (null table, allocation word or record variable). */
DISCFS_API long ZQcdfs_mount(tagZQ_HOST_OPERATIONS *ops, tagZQ_HOST_RECORD **record, unsigned long userData);
DISCFS_API long ZQcdfs_umount(tagZQ_HOST_RECORD *record);
DISCFS_API long ZQcdfs_enable_cache(unsigned char *cache, unsigned long bytes, unsigned long segments);
DISCFS_API long ZQcdfs_fopen(const char *path, tagCDFS_FILE **handle);
DISCFS_API long ZQcdfs_fopenW(const unsigned short *path, tagCDFS_FILE **handle);
DISCFS_API long ZQcdfs_fclose(tagCDFS_FILE *file);
DISCFS_API long ZQcdfs_fread(tagCDFS_FILE *file, unsigned char *buffer, unsigned long length,
                             unsigned long *bytesRead);
DISCFS_API long ZQcdfs_fsize(tagCDFS_FILE *file, unsigned long *size);
DISCFS_API long ZQcdfs_ftell(tagCDFS_FILE *file, unsigned long *pos);
DISCFS_API long ZQcdfs_fseek(tagCDFS_FILE *file, unsigned long offset, unsigned long whence);
DISCFS_API long ZQcdfs_feof(tagCDFS_FILE *file, unsigned long *eof);
DISCFS_API long ZQcdfs_dopen(const char *path, tagCDFS_DIR **handle);
DISCFS_API long ZQcdfs_dopenW(const unsigned short *path, tagCDFS_DIR **handle);
DISCFS_API long ZQcdfs_dclose(tagCDFS_DIR *dir);
DISCFS_API long ZQcdfs_dseek(tagCDFS_DIR *dir, unsigned long index);
/* 15 for a null entry; otherwise the entry is copied whatever the status. */
DISCFS_API long ZQcdfs_dread(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *entry);

DISCFS_API long ZQcdfs_fops_ReadOp(void *stream, unsigned char *buffer, unsigned long length);
DISCFS_API long ZQcdfs_fops_WriteOp(void *stream, unsigned char *buffer, unsigned long length);
DISCFS_API long ZQcdfs_fops_SeekOp(void *stream, long long *offset, long origin);
DISCFS_API long ZQcdfs_fops_ZQCloseOp(void *stream);

DISCFS_API long ZQudfs_mount(tagZQ_HOST_OPERATIONS *ops, tagZQ_HOST_RECORD **record, unsigned long userData);
DISCFS_API long ZQudfs_umount(tagZQ_HOST_RECORD *record);
DISCFS_API long ZQudfs_enable_cache(unsigned char *buffer, unsigned long bytes, unsigned long count);
DISCFS_API long ZQudfs_set_separator(unsigned short separator);
DISCFS_API long ZQudfs_set_disc_structure_cache(unsigned char *buffer, unsigned long bytes, unsigned long readAhead);
DISCFS_API long ZQudfs_fopen(unsigned short *path, unsigned long *handle);
DISCFS_API long ZQudfs_fclose(unsigned long handle);
DISCFS_API long ZQudfs_fread(unsigned long handle, unsigned char *buffer, unsigned long length,
                             unsigned long *bytesRead);
DISCFS_API long ZQudfs_fsize(unsigned long handle, unsigned long long *size);
DISCFS_API long ZQudfs_ftell(unsigned long handle, unsigned long long *pos);
DISCFS_API long ZQudfs_fseek(unsigned long handle, long long offset, long origin);
DISCFS_API long ZQudfs_feof(unsigned long handle, unsigned long *eof);
DISCFS_API long ZQudfs_fgetstartlogicaladdress(unsigned long handle, unsigned long *sector);
DISCFS_API long ZQudfs_dopen(unsigned short *path, unsigned long *handle);
DISCFS_API long ZQudfs_dclose(unsigned long handle);
DISCFS_API long ZQudfs_dseek(unsigned long handle, unsigned long index);
DISCFS_API long ZQudfs_dread(unsigned long handle, tagUDFS_DIR_ENTRY_INFO *entry);

DISCFS_API long ZQudfs_fops_ReadOp(void *stream, unsigned char *buffer, unsigned long length);
DISCFS_API long ZQudfs_fops_WriteOp(void *stream, unsigned char *buffer, unsigned long length);
DISCFS_API long ZQudfs_fops_SeekOp(void *stream, long long *offset, long origin);
DISCFS_API long ZQudfs_fops_ZQCloseOp(void *stream);

} /* extern "C" */

#endif
