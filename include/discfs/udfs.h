/*
 * discfs UDF interface (ECMA-167 under the OSTA UDF domain, revisions 1.02 to
 * 2.60): the device helper, the volume object, and the two function families
 * (udfs_* on one implicit volume, udfs_*_ex on caller-created volumes).
 *
 * Paths and names are wide strings: 16-bit units, most significant byte
 * first, zero-terminated. Paths begin with the volume's root name ("/CDROM",
 * whose first unit is the path separator).
 */
#ifndef DISCFS_UDFS_H
#define DISCFS_UDFS_H

#include "host.h"

/* On-disc descriptors (ECMA-167); their layouts are the library's business. */
struct tagShortAd;
struct tagLongAd;
struct tagExtAd;
struct tagVolStructDesc;
struct tagLogicalVolDesc;
struct tagFileEnt;
struct tagExtFileEnt;

/* File information filled by udfs_fstats (56 bytes). Times are unpacked
 * ECMA-167 1/7.3 timestamps: type (top 4 bits of Type and Time Zone), time
 * zone in minutes (low 12 bits, sign-extended), then year to second. */
struct tagUDFS_FILE_INFO {
    unsigned char bAttrType;
    unsigned char bReserved1;
    short sAttrTimeZone;
    unsigned short wAttrYear;
    unsigned char bAttrMonth, bAttrDay, bAttrHour, bAttrMinute, bAttrSecond;
    unsigned char bModType;
    short sModTimeZone;
    unsigned short wModYear;
    unsigned char bModMonth, bModDay, bModHour, bModMinute, bModSecond;
    unsigned char bAccType;
    short sAccTimeZone;
    unsigned short wAccYear;
    unsigned char bAccMonth, bAccDay, bAccHour, bAccMinute, bAccSecond;
    unsigned char bReserved31;
    unsigned long dwUid;
    unsigned long dwGid;
    unsigned long dwPermissions;
    unsigned long dwReserved44;
    unsigned long long qwSize;
};

/* Directory entry filled by udfs_dread (1080 bytes). Names are MSB wide
 * strings, zero-filled after their length. */
struct tagUDFS_DIR_ENTRY_INFO {
    unsigned char bModType;
    unsigned char bReserved1;
    short sModTimeZone;
    unsigned short wModYear;
    unsigned char bModMonth, bModDay, bModHour, bModMinute, bModSecond;
    unsigned char bAccType;
    short sAccTimeZone;
    unsigned short wAccYear;
    unsigned char bAccMonth, bAccDay, bAccHour, bAccMinute, bAccSecond;
    unsigned char abReserved21[3];
    unsigned long dwUid;
    unsigned long dwGid;
    unsigned long dwPermissions;
    unsigned long dwReserved36;
    unsigned long long qwSize;      /* Information Length; 0 for a directory */
    unsigned long dwNameLen;        /* bytes (twice the characters) */
    unsigned long dwDirNameLen;
    unsigned char abName[510];
    unsigned char abDirName[510];   /* empty for the root directory */
    unsigned short wFileVersion;    /* File Version Number of the FID */
    unsigned char bDirectory;       /* 2 for a directory, else 0 */
    unsigned char bReserved1079;
};

#define UDFS_FILE_MARKER 0x3B /* ';' */
#define UDFS_DIR_MARKER 0x2F  /* '/' */

/* Open-file record (106 bytes, packed); the handle is its address. */
struct __attribute__((packed)) tagUDFS_FILE {
    unsigned char *pName;      /* File Identifier as recorded (compression ID included) */
    tagExtAd *pExtADs;         /* allocation descriptor type 2 */
    tagLongAd *pLongADs;       /* type 1; for type 3 one made-up long_ad over the entry */
    tagShortAd *pShortADs;     /* type 0 */
    unsigned long long qwSize;
    unsigned long long qwRemain;
    unsigned long long qwPos;
    unsigned long dwADCount;   /* types 0-2: descriptors; type 3: dwStart, the data's offset in the block */
    unsigned long dwADIndex;
    unsigned long dwOffset;
    unsigned short wPartRef;   /* ICB partition reference (type 0 only) */
    unsigned short wADType;    /* ICB Tag Flags & 7 */
    unsigned char cMarker;     /* 0x3B */
    unsigned char cNameLen;
    unsigned long dwUid;
    unsigned long dwGid;
    unsigned long dwPermissions;
    unsigned char tsAccess[12];
    unsigned char tsModification[12];
    unsigned char tsAttribute[12];
};

/* Open-directory record (106 bytes, packed); the first 58 bytes are laid out
 * as in the open-file record. */
struct __attribute__((packed)) tagUDFS_DIR {
    unsigned char *pName;      /* identifier of the directory's entry in its parent; null for the root */
    tagExtAd *pExtADs;
    tagLongAd *pLongADs;
    tagShortAd *pShortADs;
    unsigned long long qwSize;
    unsigned long long qwRemain;
    unsigned long long qwIndex; /* entries read or skipped since the start */
    unsigned long dwADCount;    /* types 0-2: descriptors; type 3: dwStart */
    unsigned long dwADIndex;
    unsigned long dwOffset;
    unsigned short wPartRef;
    unsigned short wADType;
    unsigned char cMarker;      /* 0x2F */
    unsigned char cNameLen;
    unsigned char abReserved[48];
};

/*
 * The UDF side's road to the device and the host heap: a copy of the host
 * callback table, a 2060-byte command and sector buffer, the media queries,
 * and the disc-structure cache (2048-byte slots with read-ahead). No virtual
 * functions, no locks. Layout fixed (4156 bytes): the methods are exported.
 */
class DISCFS_API CUdfsHelper {
public:
    CUdfsHelper(tagCDFS_UDF_CALLBACK_TABLE *table);
    ~CUdfsHelper();

    void *Malloc(unsigned long size);
    void Free(void *p);
    unsigned long InitCash(unsigned char *cache, unsigned long blocks, unsigned long segments);
    unsigned long InitDiscStructureCache(unsigned char *cache, unsigned long bytes,
                                         unsigned long readAhead);
    void EnableInternalCache(unsigned long flag);
    unsigned long GetMediaInfo(unsigned long *blockLength, unsigned long *lastAddress,
                               unsigned long *lastSessionStart);
    unsigned long GetLastSectorRecorded(unsigned long *lastRecorded);
    unsigned long ReadData(unsigned char *dst, unsigned long sector, unsigned long offset,
                           unsigned long length, unsigned long sectorSize);
    unsigned long ReadData(unsigned char *dst, tagExtentAd *extents, unsigned long extentCount,
                           unsigned long offset, unsigned long length, unsigned long sectorSize);
    unsigned long ReadLBs(unsigned char *dst, unsigned long sector, unsigned long offset,
                          unsigned long length, unsigned long sectorSize);
    long SectorCached(unsigned char *dst, unsigned long sector, unsigned long length);
    void CacheSector(unsigned char *src, unsigned long sector, unsigned long length);

    unsigned char *m_pBuffer;          /* 0: 2060 bytes (or more, see GetMediaInfo) */
    unsigned long m_dwBufferedSector;  /* 4: sector in the one-sector buffer; 0 = none */
    unsigned char *m_pUserCash;        /* 8: reserved, always 0 */
    unsigned long m_dwUserCashSize;    /* 12: reserved, always 0 */
    unsigned long m_dwSegN;            /* 16: reserved, always 0 */
    unsigned long m_dwLastAddr;        /* 20: last sector from Read Capacity, or 0xFFFFFFFF */
    unsigned long m_dwCacheEnabled;    /* 24 */
    unsigned char *m_pCache;           /* 28: default block or the caller's memory */
    unsigned char *m_pDefaultCache;    /* 32: 65536 bytes owned by the object */
    unsigned long m_dwNextSlot;        /* 36 */
    unsigned long m_dwSlotCount;       /* 40: at most 511 */
    unsigned long m_dwReadAhead;       /* 44 */
    unsigned long m_aSlots[512][2];    /* 48: {valid, sector} */
    tagCDFS_UDF_CALLBACK_TABLE m_Callbacks; /* 4144 */
};

/*
 * One UDF volume: the helper it reads through (not owned), the geometry, the
 * kept volume-structure descriptors, the special-partition tables, the file
 * set descriptors, the separator, the name character set and the host lock.
 * Layout fixed (116 bytes). Every buffer is obtained through m_pHelper.
 */
class DISCFS_API CUdfsVol {
public:
    CUdfsVol();
    CUdfsVol(CUdfsHelper *helper);
    ~CUdfsVol();

    /* Lifecycle and configuration (Init, Uninit locked). */
    unsigned long Initialized();
    unsigned long Init();
    unsigned long Uninit();
    unsigned long SetSeparator(unsigned short separator);
    unsigned long SetThreadSafe(tagCDFS_UDF_THREADS_CALLBACK_TABLE *table);
    unsigned long GetLSSize();

    /* Recognition and descriptor checks (not locked). */
    unsigned long CheckForNSR();
    unsigned long GetAnchorVDPointerInfo();
    unsigned long CheckVD(tagVolStructDesc *desc, unsigned long tagId, unsigned long location,
                          unsigned long *bufLen);
    unsigned long CheckVDType(tagVolStructDesc *desc, unsigned long tagId);
    unsigned long CheckVDTag(tagVolStructDesc *desc, unsigned long location, unsigned long *bufLen);

    /* Descriptor sequences and file set (not locked). */
    unsigned long ParseVDSequence(tagExtentAd *extent);
    unsigned long ParseFSDSequence(tagLogicalVolDesc *lvd);

    /* Address translation (not locked). */
    unsigned long GetPhysLoc(tagExtentAd *extent, unsigned long *sector, unsigned long *count);
    unsigned long GetPhysLoc(tagShortAd *ad, tagExtentAd **ppExtents, unsigned long *pdwExtentN,
                             unsigned long *pdwSectors, tagLogicalVolDesc *pLogVolDesc,
                             unsigned short wPartRefNum);
    unsigned long GetPhysLoc(tagLongAd *ad, tagExtentAd **ppExtents, unsigned long *pdwExtentN,
                             unsigned long *pdwSectors, tagLogicalVolDesc *pLogVolDesc);
    unsigned long GetPhysLoc(tagExtAd *ad, tagExtentAd **ppExtents, unsigned long *pdwExtentN,
                             unsigned long *pdwSectors, tagLogicalVolDesc *pLogVolDesc);

    /* File entries (not locked). */
    unsigned long GetFileEntry(tagLongAd *icb, tagFileEnt **ppFileEnt, tagExtFileEnt **ppExtFileEnt,
                               tagLBA *pLBA);
    unsigned long GetLastDirectEntry(tagLongAd *icb, unsigned char **ppBuf, unsigned long *pdwBufLen,
                                     tagExtentAd **ppExtents, unsigned long *pdwExtentN,
                                     tagLBA *pLBA);

    /* Names (not locked). */
    unsigned long GetDStringLength(unsigned char *data, unsigned long length);
    long DStringCmp(unsigned char *data, unsigned short *wide, unsigned long count);
    unsigned long DString2WideChar(unsigned char *data, unsigned long length, unsigned short **result);
    unsigned long DString2WideChar(unsigned char *data, unsigned long length, unsigned short *buffer,
                                   unsigned long count);

    /* Files (locked). */
    unsigned long FileOpen(unsigned short *path, unsigned long *pHandle);
    unsigned long FileClose(unsigned long handle);
    unsigned long FileRead(unsigned long handle, unsigned char *buffer, unsigned long length,
                           unsigned long *pdwRead);
    unsigned long FileSize(unsigned long handle, unsigned long long *pqwSize);
    unsigned long FileTell(unsigned long handle, unsigned long long *pqwPos);
    unsigned long FileSeek(unsigned long handle, long long offset, long origin);
    unsigned long FileFeof(unsigned long handle, unsigned long *pdwEof);
    unsigned long FileStart(unsigned long handle, unsigned long *pdwStartSector);
    unsigned long FileInfo(unsigned long handle, tagUDFS_FILE_INFO *info);

    /* Directories (locked). */
    unsigned long DirOpen(unsigned short *path, unsigned long *pHandle);
    unsigned long DirRead(unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info);
    unsigned long DirSetPosition(unsigned long handle, unsigned long index);
    unsigned long DirClose(unsigned long handle);

    CUdfsHelper *m_pHelper;                            /* 0 */
    tagCDFS_UDF_THREADS_CALLBACK_TABLE m_ThreadsTable; /* 4 */
    unsigned long m_hLock;                             /* 20 */
    unsigned long m_dwCharSetMask;                     /* 24 */
    unsigned short m_RootName[6];                      /* 28: unit 0 is the separator */
    unsigned long m_dwBlockSize;                       /* 40 */
    unsigned long m_dwLastSector;                      /* 44 */
    unsigned long m_dwReserved;                        /* 48 */
    tagExtentAd m_MainVDS;                             /* 52 */
    tagExtentAd m_ReserveVDS;                          /* 60 */
    unsigned char *m_pPVD;                             /* 68: 512 bytes */
    unsigned char **m_ppPartDesc;                      /* 72: 512 bytes each */
    tagLogicalVolDesc **m_ppLogVolDesc;                /* 76: 440 + MT_L bytes each */
    unsigned long m_dwPartDescN;                       /* 80 */
    unsigned long m_dwLogVolDescN;                     /* 84 */
    tagShortAd *m_pMetaADs;                            /* 88 */
    unsigned long m_dwMetaADN;                         /* 92 */
    unsigned char *m_pVAT;                             /* 96 */
    unsigned char *m_pSparingTable;                    /* 100 */
    unsigned char **m_ppFileSetDesc;                   /* 104: 512 bytes each */
    unsigned long m_dwFileSetDescN;                    /* 108 */
    unsigned long m_dwLogVolIndex;                     /* 112 */
};

/* "/CDROM" as UTF-16 big-endian (12 bytes). */
DISCFS_API extern unsigned short ROOT_name[6];
/* "OSTA Compressed Unicode" and zero bytes (63 bytes). */
DISCFS_API extern unsigned char OSTA_CS0_Charspec[63];
/* "*OSTA UDF Compliant" and zero bytes (23 bytes). */
DISCFS_API extern unsigned char OSTA_DomainID[23];
/* The volume of the single-volume family; null while nothing is mounted. */
DISCFS_API extern CUdfsVol *g_UdfsVol;

extern "C" {
/* Single-volume family. 18 when nothing is mounted; otherwise the method's status. */
DISCFS_API unsigned long udfs_mount(tagCDFS_UDF_CALLBACK_TABLE *table);
DISCFS_API unsigned long udfs_umount(void);
DISCFS_API unsigned long udfs_threadSafe(tagCDFS_UDF_THREADS_CALLBACK_TABLE *table);
DISCFS_API unsigned long udfs_enable_cash(unsigned char *buffer, unsigned long bytes, unsigned long count);
DISCFS_API unsigned long udfs_set_disc_structure_cache(unsigned char *buffer, unsigned long bytes,
                                                       unsigned long readAhead);
DISCFS_API unsigned long udfs_set_separator(unsigned short separator);
DISCFS_API unsigned long udfs_fopen(unsigned short *path, unsigned long *handle);
DISCFS_API unsigned long udfs_fclose(unsigned long handle);
DISCFS_API unsigned long udfs_fread(unsigned long handle, unsigned char *buffer, unsigned long length,
                                    unsigned long *bytesRead);
DISCFS_API unsigned long udfs_fsize(unsigned long handle, unsigned long long *size);
DISCFS_API unsigned long udfs_ftell(unsigned long handle, unsigned long long *pos);
DISCFS_API unsigned long udfs_fseek(unsigned long handle, long long offset, long origin);
DISCFS_API unsigned long udfs_feof(unsigned long handle, unsigned long *eof);
DISCFS_API unsigned long udfs_fgetstartlogicaladdress(unsigned long handle, unsigned long *sector);
DISCFS_API unsigned long udfs_fstats(unsigned long handle, tagUDFS_FILE_INFO *info);
DISCFS_API unsigned long udfs_dopen(unsigned short *path, unsigned long *handle);
DISCFS_API unsigned long udfs_dclose(unsigned long handle);
DISCFS_API unsigned long udfs_dread(unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info);
DISCFS_API unsigned long udfs_dseek(unsigned long handle, unsigned long index);

/* Multi-volume family. */
DISCFS_API CUdfsVol *udfs_create_vol(void);
DISCFS_API void udfs_delete_vol(CUdfsVol *vol);
DISCFS_API unsigned long udfs_mount_ex(CUdfsVol *vol, tagCDFS_UDF_CALLBACK_TABLE *table);
DISCFS_API unsigned long udfs_umount_ex(CUdfsVol *vol);
DISCFS_API unsigned long udfs_threadSafe_ex(CUdfsVol *vol, tagCDFS_UDF_THREADS_CALLBACK_TABLE *table);
DISCFS_API unsigned long udfs_enable_cash_ex(CUdfsVol *vol, unsigned char *buffer, unsigned long bytes,
                                             unsigned long count);
DISCFS_API unsigned long udfs_set_separator_ex(CUdfsVol *vol, unsigned short separator);
DISCFS_API unsigned long udfs_fopen_ex(CUdfsVol *vol, unsigned short *path, unsigned long *handle);
DISCFS_API unsigned long udfs_fclose_ex(CUdfsVol *vol, unsigned long handle);
DISCFS_API unsigned long udfs_fread_ex(CUdfsVol *vol, unsigned long handle, unsigned char *buffer,
                                       unsigned long length, unsigned long *bytesRead);
DISCFS_API unsigned long udfs_fsize_ex(CUdfsVol *vol, unsigned long handle, unsigned long long *size);
DISCFS_API unsigned long udfs_ftell_ex(CUdfsVol *vol, unsigned long handle, unsigned long long *pos);
DISCFS_API unsigned long udfs_fseek_ex(CUdfsVol *vol, unsigned long handle, long long offset, long origin);
DISCFS_API unsigned long udfs_feof_ex(CUdfsVol *vol, unsigned long handle, unsigned long *eof);
DISCFS_API unsigned long udfs_fgetstartlogicaladdress_ex(CUdfsVol *vol, unsigned long handle,
                                                         unsigned long *sector);
DISCFS_API unsigned long udfs_fstats_ex(CUdfsVol *vol, unsigned long handle, tagUDFS_FILE_INFO *info);
DISCFS_API unsigned long udfs_dopen_ex(CUdfsVol *vol, unsigned short *path, unsigned long *handle);
DISCFS_API unsigned long udfs_dclose_ex(CUdfsVol *vol, unsigned long handle);
DISCFS_API unsigned long udfs_dread_ex(CUdfsVol *vol, unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info);
DISCFS_API unsigned long udfs_dseek_ex(CUdfsVol *vol, unsigned long handle, unsigned long index);
}

/* The multi-volume form of udfs_set_disc_structure_cache: a C++ overload
 * (exported under its type-encoded name). 18 when the volume is not mounted. */
DISCFS_API unsigned long udfs_set_disc_structure_cache(CUdfsVol *vol, unsigned char *buffer,
                                                       unsigned long bytes, unsigned long readAhead);

#endif
