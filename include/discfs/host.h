/*
 * discfs host interface: status codes, the host callback tables, the records
 * shared by both file systems, and the exported utilities of the device layer.
 *
 * Target: 32-bit little-endian Linux (i386, ILP32). Handles are addresses held
 * in 32-bit integers, and every unsigned 32-bit value of the interface is an
 * `unsigned long`.
 */
#ifndef DISCFS_HOST_H
#define DISCFS_HOST_H

#if defined(__cplusplus)
#define DISCFS_EXTERN_C extern "C"
#define DISCFS_BEGIN_C extern "C" {
#define DISCFS_END_C }
#else
#define DISCFS_EXTERN_C
#define DISCFS_BEGIN_C
#define DISCFS_END_C
#endif

#define DISCFS_API __attribute__((visibility("default")))

/*
 * Library status codes (unsigned 32-bit; 0 is success). One code may be
 * raised under several conditions on the two file-system sides; each exported
 * function's comment lists the codes it returns. There is no code 20.
 */
enum tagDISCFS_STATUS {
    DFS_OK = 0,                  /* success */
    DFS_NO_MORE_ENTRIES = 1,     /* no further directory entry */
    DFS_BAD_VOLUME = 2,          /* volume structure not usable (ISO set, UDF descriptor version, PVD identity) */
    DFS_SIZE_RANGE = 3,          /* size out of range, or buffer too small (needed length returned with it) */
    DFS_NOT_DIR_HANDLE = 4,      /* not a directory handle */
    DFS_BAD_ENTRY = 5,           /* inconsistent on-disc entries (multi-extent, interleave, malformed FID) */
    DFS_NOT_FOUND = 6,           /* path or name not found */
    DFS_PATH_TOO_LONG = 7,       /* wide path too long for the narrow fallback */
    DFS_NOT_FILE_HANDLE = 8,     /* not a file handle */
    DFS_END_OF_FILE = 9,         /* end of file */
    DFS_WIDE_NOT_FOUND = 10,     /* wide path not found, or not convertible for the narrow fallback */
    DFS_BAD_PATH = 11,           /* malformed path */
    DFS_NO_JOLIET = 12,          /* no Joliet supplementary volume descriptor */
    DFS_IO_ERROR = 13,           /* a packet command failed */
    DFS_NO_MEMORY = 14,          /* memory could not be obtained */
    DFS_UNUSABLE = 15,           /* UDF volume unusable, or an address out of range */
    DFS_WRONG_TAG_ID = 16,       /* UDF descriptor with another tag identifier than expected */
    DFS_BAD_TAG = 17,            /* UDF descriptor tag damaged (reserved byte, checksum, CRC) */
    DFS_NOT_READY = 18,          /* not mounted, no device, null argument, request the state does not allow */
    DFS_WRONG_TAG_LOCATION = 19, /* UDF descriptor tag names another location */
    DFS_CACHE_TOO_LARGE = 21     /* disc-structure cache larger than 0xFFFFF bytes */
};

/*
 * Host callback table. The library owns no device and no heap: every byte of
 * the medium and of memory comes through these three functions.
 *
 * pfnPacketCommand(unit, cdb, buffer, length)
 *   unit    always 0.
 *   cdb     12-byte MMC command block; bytes not named are 0, multi-byte
 *           fields big-endian. Only five data-in commands are ever sent:
 *             Read (10)              0x28; LBA at 2-5; transfer length at 7-8;
 *                                    length = blocks x the request's sector size
 *             Read Capacity          0x25; length 8
 *             Read TOC/PMA/ATIP      0x43, byte 2 = 0x01, 7-8 = 12, byte 9 = 0x40;
 *                                    length 12
 *             Read Disc Information  0x51; 7-8 = allocation length (2, then the
 *                                    length announced by the first reply)
 *             Read Track Information 0x52, byte 1 = 0x01, track number at 4-5,
 *                                    7-8 = allocation length (as above)
 *   buffer  receives `length` bytes of reply data (device to host only).
 *   result  0 on success: the buffer then holds the requested bytes. Any other
 *           value is a failure; the buffer's contents are then not used.
 *           A failed command is never retried.
 * pfnMalloc(size)
 *   a block of at least `size` bytes, or null. No alignment is required: the
 *   library asks for 4 more bytes, hands out the next multiple of 4 strictly
 *   above the block's start and keeps the distance (1 to 4) in the byte just
 *   before it (the offset byte).
 * pfnFree(block)
 *   releases a block that pfnMalloc returned; the result is not used.
 *
 * The ISO 9660 side keeps one global copy (g_FuncTable); every CUdfsHelper
 * keeps its own. The caller owns the table it passes.
 */
typedef struct tagCDFS_UDF_CALLBACK_TABLE tagCDFS_UDF_CALLBACK_TABLE;
typedef struct tagCDFS_UDF_THREADS_CALLBACK_TABLE tagCDFS_UDF_THREADS_CALLBACK_TABLE;
typedef struct tagExtentAd tagExtentAd;
typedef struct tagLBA tagLBA;
typedef struct tagCDFS_VOLUME tagCDFS_VOLUME;

typedef int (*PFN_CDFS_UDF_PACKET_COMMAND)(int unit, const unsigned char *cdb,
                                           unsigned char *buffer, unsigned long length);
typedef void *(*PFN_CDFS_UDF_MALLOC)(unsigned long size);
typedef void (*PFN_CDFS_UDF_FREE)(void *block);

struct tagCDFS_UDF_CALLBACK_TABLE {
    PFN_CDFS_UDF_PACKET_COMMAND pfnPacketCommand; /* offset 0 */
    PFN_CDFS_UDF_MALLOC pfnMalloc;                /* offset 4 */
    PFN_CDFS_UDF_FREE pfnFree;                    /* offset 8 */
};

/*
 * Host lock callbacks of a UDF volume (copied by CUdfsVol::SetThreadSafe).
 * pfnCreateLock returns a non-zero handle, or 0 on failure. The results of the
 * other three are ignored. Any entry may be null; a volume locks only when it
 * holds a handle and both pfnLock and pfnUnlock. The lock need not be
 * recursive: no locked method calls another.
 */
typedef unsigned long (*PFN_CDFS_UDF_CREATE_LOCK)(void);
typedef void (*PFN_CDFS_UDF_LOCK_OP)(unsigned long lock);

struct tagCDFS_UDF_THREADS_CALLBACK_TABLE {
    PFN_CDFS_UDF_CREATE_LOCK pfnCreateLock; /* offset 0 */
    PFN_CDFS_UDF_LOCK_OP pfnDestroyLock;    /* offset 4 */
    PFN_CDFS_UDF_LOCK_OP pfnLock;           /* offset 8 */
    PFN_CDFS_UDF_LOCK_OP pfnUnlock;         /* offset 12 */
};

/* ECMA-167 3/7.1 extent_ad: a device extent (length in bytes, sector number). */
struct tagExtentAd {
    unsigned long dwLength;
    unsigned long dwLocation;
};

/* ECMA-167 4/7.1 lb_addr: logical block number and partition reference number. */
struct __attribute__((packed)) tagLBA {
    unsigned long dwLogicalBlock;
    unsigned short wPartRef;
};

DISCFS_BEGIN_C

/* ---- Common utilities (no allocation, no state) ---- */
DISCFS_API int ut_memcmp(const void *a, const void *b, unsigned long n);
DISCFS_API void *ut_memset(void *p, int value, unsigned long n);
DISCFS_API void *ut_memmove(void *dst, const void *src, unsigned long n);
DISCFS_API void *ut_memcpy(void *dst, const void *src, unsigned long n);
DISCFS_API unsigned long ut_strlen(const char *s);
DISCFS_API char *ut_strchr(const char *s, int c);

/* Wide strings: 16-bit units, zero-terminated. Units are read with osGetWORD,
 * so a unit of an MSB string (0x00 0x41 for A) reads as the code shifted left
 * by 8 bits, which is what ut_chr2MSBwchr produces. */
DISCFS_API unsigned long ut_wstrlen(const unsigned short *s);
DISCFS_API unsigned short *ut_wstrchr(const unsigned short *s, unsigned long value);
DISCFS_API unsigned short ut_chr2MSBwchr(char c);
DISCFS_API unsigned long ut_MSBwstr2str(char *dst, const unsigned short *src, unsigned long n);

/* Little-endian accessors at any alignment. */
DISCFS_API unsigned short osGetWORD(const void *p);
DISCFS_API void osSetWORD(void *p, unsigned short value);
DISCFS_API unsigned long osGetDWORD(const void *p);
DISCFS_API void osSetDWORD(void *p, unsigned long value);

/* ECMA-167 descriptor CRC (CRC-16/XMODEM: poly 0x1021, init 0, no reflection). */
DISCFS_API unsigned short ut_ComputeCRC_ITU_T_V41(const unsigned char *data, unsigned long n);

/* ---- ISO 9660 side: host table, memory, media queries ---- */

/* Copies the table into g_FuncTable; null clears it. */
DISCFS_API void ut_initFunctionTable(tagCDFS_UDF_CALLBACK_TABLE *table);
/* Read Capacity (block length, last address) and Read TOC (last session start);
 * each output may be null. Returns 0, 13 (TOC failed) or 18 (no packet command).
 * A failed Read Capacity reports 0xFFFFFFFF and 2048 instead of failing. */
DISCFS_API unsigned long ut_getMediaInfo(unsigned long *blockLength, unsigned long *lastAddress,
                                         unsigned long *lastSessionStart);
/* 4-byte aligned block with the offset byte before it, or null. */
DISCFS_API void *ut_malloc(unsigned long size);
DISCFS_API void ut_free(void *p);

/* ---- ISO 9660 block reader and user cache ---- */

/* Copies `length` bytes starting `offset` bytes into block `block` (units of
 * blockSize bytes) into dst, through the caller cache when one is set.
 * Returns 0, 13 (read failed or past the end of the medium) or 18. */
DISCFS_API unsigned long ut_readData(unsigned char *dst, unsigned long block, unsigned long offset,
                                     unsigned long length, unsigned long blockSize,
                                     unsigned long sectorSize);
/* The uncached reader: at most a head sector, one run, a tail sector. */
DISCFS_API unsigned long readLBs(unsigned char *dst, unsigned long block, unsigned long offset,
                                 unsigned long length, unsigned long blockSize,
                                 unsigned long sectorSize);
/* Sets up (or, with a null cache, removes) the caller cache: `blocks` sectors
 * divided into at most 512 segments. */
DISCFS_API void ut_initCash(unsigned char *cache, unsigned long blocks, unsigned long segments);

/* ---- Exported state of the ISO 9660 side ---- */
DISCFS_API extern unsigned char g_Buffer32[2060];
DISCFS_API extern tagCDFS_UDF_CALLBACK_TABLE g_FuncTable;
DISCFS_API extern tagCDFS_VOLUME *g_pVolHandle;
DISCFS_API extern unsigned long g_LastSectorRead;
DISCFS_API extern unsigned char *g_pUserCash;
DISCFS_API extern unsigned long g_dwUserCashSize;
DISCFS_API extern unsigned long g_dwSegN;
DISCFS_API extern unsigned long g_dwLastAddr;

DISCFS_END_C

#endif
