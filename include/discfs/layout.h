/*
 * The records that cross the library boundary, pinned in one place: sizes and
 * the field offsets a host relies on, for the i386 (ILP32) target.
 */
#ifndef DISCFS_LAYOUT_H
#define DISCFS_LAYOUT_H

#include <stddef.h>

#include "bigfile.h"
#include "cdfs.h"
#include "eltorito.h"
#include "entries.h"
#include "rockridge.h"
#ifdef __cplusplus
#include "udfs.h"
#include "zq.h"
#endif

#ifdef __cplusplus
/* Turns the memory layout shared by library and host into compile-time conditions, so a changed
   field, a different packing or another target stops the build instead of shifting data at run
   time. The checks emit no code and no data. The integer and pointer widths come first because the
   later numbers are built on them; the C-visible records follow, and then the UDF and platform
   records, which need C++. A size together with a few offsets pins a record, but a field swapped
   for another of the same width still passes. Several records are embedded in others, so one edit
   can break checks further down. */
#define DISCFS_STATIC_ASSERT static_assert
#else
/* In C before C23, static_assert is a macro of <assert.h>, which is not included here, so the C11
   keyword is used directly. */
#define DISCFS_STATIC_ASSERT _Static_assert
#endif

/* udfs_fopen and udfs_dopen return a record's address in an unsigned long, so a pointer must fit
   there without loss. A 64-bit build fails here whether its long has 4 bytes or 8, since the
   pointer has 8. */
DISCFS_STATIC_ASSERT(sizeof(void *) == 4 && sizeof(unsigned long) == 4,
                     "handles are addresses held in 32-bit integers (i386, ILP32)");
/* Widths are pinned here, but alignment is not: i386 System V aligns a long long inside a struct
   to 4 bytes, and some offsets below hold only under that rule. */
DISCFS_STATIC_ASSERT(sizeof(unsigned long long) == 8 && sizeof(unsigned short) == 2, "integer widths");

/* Host callback table and lock table. */
DISCFS_STATIC_ASSERT(sizeof(tagCDFS_UDF_CALLBACK_TABLE) == 12, "callback table");
/* Offsets 4 and 8 in a 12-byte table leave exactly one 4-byte slot ahead of pfnMalloc. CUdfsHelper
   embeds this table as its last member, so a fourth callback would also break that class's size. */
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_UDF_CALLBACK_TABLE, pfnMalloc) == 4, "pfnMalloc");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_UDF_CALLBACK_TABLE, pfnFree) == 8, "pfnFree");
/* CUdfsVol holds this table by value at offset 4, which is why its m_hLock lands at 4 + 16 = 20. */
DISCFS_STATIC_ASSERT(sizeof(tagCDFS_UDF_THREADS_CALLBACK_TABLE) == 16, "lock table");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_UDF_THREADS_CALLBACK_TABLE, pfnDestroyLock) == 4, "pfnDestroyLock");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_UDF_THREADS_CALLBACK_TABLE, pfnLock) == 8, "pfnLock");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_UDF_THREADS_CALLBACK_TABLE, pfnUnlock) == 12, "pfnUnlock");
DISCFS_STATIC_ASSERT(sizeof(tagExtentAd) == 8 && offsetof(tagExtentAd, dwLocation) == 4, "extent_ad");
/* A 4-byte integer followed by a 2-byte one would normally be padded to 8 bytes. The size of 6
   therefore holds only while the struct is packed, as the on-disc lb_addr is. */
DISCFS_STATIC_ASSERT(sizeof(tagLBA) == 6 && offsetof(tagLBA, wPartRef) == 4, "lb_addr");

/* ISO 9660 records. */
DISCFS_STATIC_ASSERT(sizeof(tagCDFS_VOLUME) == 16, "volume record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_VOLUME, dwSupplementaryCount) == 8, "volume record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_VOLUME, dwBlockSize) == 12, "volume record");
DISCFS_STATIC_ASSERT(sizeof(tagCDFS_PATH_TABLE_ENTRY) == 10, "path table entry");
/* Offset 2 is not a multiple of 4, so a 4-byte location can stand here only if no padding is put
   in front of it. */
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_PATH_TABLE_ENTRY, dwLocation) == 2, "path table entry");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_PATH_TABLE_ENTRY, wParent) == 6, "path table entry");
DISCFS_STATIC_ASSERT(sizeof(tagCDFS_EXTENT) == 24, "extent record");
/* The recording time fills bytes 12 to 18, the 7-byte form of an ISO 9660 directory record, and
   the flags follow at once at 12 + 7 = 19. */
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_EXTENT, abRecorded) == 12 && offsetof(tagCDFS_EXTENT, bFlags) == 19,
                     "extent record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_EXTENT, bUnitSize) == 20 && offsetof(tagCDFS_EXTENT, wVolumeSeq) == 22,
                     "extent record");
DISCFS_STATIC_ASSERT(sizeof(tagCDFS_FILE) == 24 && sizeof(tagCDFS_DIR) == 24, "handles");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_FILE, pName) == 4 && offsetof(tagCDFS_FILE, dwSize) == 8, "file handle");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_FILE, dwPos) == 12 && offsetof(tagCDFS_FILE, pExtents) == 20, "file handle");
/* pName, dwPos and pExtents stand at the same offsets as in the file handle, so moving one of them
   in a single struct ends the match between the two. */
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR, pName) == 4 && offsetof(tagCDFS_DIR, dwPos) == 12, "dir handle");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR, pExtents) == 20, "dir handle");
DISCFS_STATIC_ASSERT(sizeof(tagCDFS_DIR_ENTRY_INFO) == 540, "ISO entry record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR_ENTRY_INFO, bGmtOffset) == 7, "ISO entry record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR_ENTRY_INFO, wOwner) == 8, "ISO entry record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR_ENTRY_INFO, wVersion) == 14, "ISO entry record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR_ENTRY_INFO, dwSize) == 16, "ISO entry record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR_ENTRY_INFO, dwDirNameLen) == 24, "ISO entry record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR_ENTRY_INFO, bWide) == 28, "ISO entry record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR_ENTRY_INFO, abName) == 29, "ISO entry record");
/* The name starts at the odd offset 29 and has 255 bytes: 29 + 255 = 284. The directory name takes
   another 255 up to 539, where bAttributes is the last byte of 540. Lengthening either array moves
   everything behind it. */
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR_ENTRY_INFO, abDirName) == 284, "ISO entry record");
DISCFS_STATIC_ASSERT(offsetof(tagCDFS_DIR_ENTRY_INFO, bAttributes) == 539, "ISO entry record");
DISCFS_STATIC_ASSERT(sizeof(tagDISCFS_CDFS_ENTRY) == 48, "ISO entry place");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_ENTRY, dwIndex) == 4 && offsetof(tagDISCFS_CDFS_ENTRY, dwOffset) == 8,
                     "ISO entry place");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_ENTRY, dwRecordCount) == 12 &&
                         offsetof(tagDISCFS_CDFS_ENTRY, qwSize) == 16,
                     "ISO entry place");
/* The 24 bytes from here to the end of the 48-byte record equal the size asserted above for
   tagCDFS_EXTENT. */
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_ENTRY, first) == 24, "ISO entry place");
/* Rock Ridge records (rockridge.h). */
DISCFS_STATIC_ASSERT(sizeof(tagDISCFS_CDFS_SUSP) == 268, "SUSP record");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_SUSP, bRrVersion) == 3 && offsetof(tagDISCFS_CDFS_SUSP, dwErCount) == 4,
                     "SUSP record");
/* The identifier array has 255 bytes, the most a one-byte length can state, and 13 + 255 = 268
   ends on a multiple of 4, so no padding follows. */
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_SUSP, dwContinuations) == 8 &&
                         offsetof(tagDISCFS_CDFS_SUSP, bErIdLength) == 12 && offsetof(tagDISCFS_CDFS_SUSP, abErId) == 13,
                     "SUSP record");
DISCFS_STATIC_ASSERT(sizeof(tagDISCFS_CDFS_TIME) == 16, "Rock Ridge time");
/* The two reserved bytes after bRecorded fill the record to 16, so stamps lie in an array without
   gaps under 4-byte or 8-byte alignment. */
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_TIME, dwNanoseconds) == 8 &&
                         offsetof(tagDISCFS_CDFS_TIME, bGmtOffset) == 12 && offsetof(tagDISCFS_CDFS_TIME, bRecorded) == 13,
                     "Rock Ridge time");
DISCFS_STATIC_ASSERT(sizeof(tagDISCFS_CDFS_RR) == 4544, "Rock Ridge record");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_RR, dwMode) == 4 && offsetof(tagDISCFS_CDFS_RR, dwSerial) == 20,
                     "Rock Ridge record");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_RR, dwDevHigh) == 24 && offsetof(tagDISCFS_CDFS_RR, dwChild) == 32 &&
                         offsetof(tagDISCFS_CDFS_RR, dwParent) == 36,
                     "Rock Ridge record");
/* Seven stamps of 16 bytes fill 40 to 151, since 40 + 7 * 16 = 152. An eighth stamp, or a larger
   one, would shift all later fields. */
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_RR, aTimes) == 40 && offsetof(tagDISCFS_CDFS_RR, qwSparseSize) == 152,
                     "Rock Ridge record");
/* The ZF bytes are packed by hand: the algorithm takes 161 and 162, the header size 163, the block
   log 164, and three reserved bytes bring qwZfSize to 168. */
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_RR, bSparseDepth) == 160 &&
                         offsetof(tagDISCFS_CDFS_RR, abZfAlgorithm) == 161 &&
                         offsetof(tagDISCFS_CDFS_RR, bZfHeaderSize) == 163 && offsetof(tagDISCFS_CDFS_RR, bZfBlockLog) == 164,
                     "Rock Ridge record");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_RR, qwZfSize) == 168 && offsetof(tagDISCFS_CDFS_RR, dwContinuations) == 176,
                     "Rock Ridge record");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_RR, dwNameFlags) == 180 && offsetof(tagDISCFS_CDFS_RR, dwNameLen) == 184 &&
                         offsetof(tagDISCFS_CDFS_RR, abName) == 188,
                     "Rock Ridge record");
/* These offsets follow from the limits in rockridge.h: the name takes DISCFS_RR_NAME_MAX + 1 = 256
   bytes, so 188 + 256 = 444, and the link takes 4096, so 448 + 4096 = 4544, the whole record.
   Raising either limit changes the layout hosts were built with. */
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_RR, dwLinkLen) == 444 && offsetof(tagDISCFS_CDFS_RR, abLink) == 448,
                     "Rock Ridge record");

/* Files of any size, zisofs and El Torito records of the extension. */
DISCFS_STATIC_ASSERT(sizeof(tagDISCFS_CDFS_FILE64) == 32, "file handle of any size");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_FILE64, pName) == 4 && offsetof(tagDISCFS_CDFS_FILE64, qwSize) == 8,
                     "file handle of any size");
/* The 8-byte size and position push the extent pointer to 28, against 20 in tagCDFS_FILE, so a
   handle of one kind can't be read through the other's struct. */
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_FILE64, qwPos) == 16 &&
                         offsetof(tagDISCFS_CDFS_FILE64, dwExtentCount) == 24,
                     "file handle of any size");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_CDFS_FILE64, pExtents) == 28, "file handle of any size");
DISCFS_STATIC_ASSERT(sizeof(tagDISCFS_ZISOFS) == 24, "zisofs header");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_ZISOFS, dwBlockSize) == 8 && offsetof(tagDISCFS_ZISOFS, dwBlockCount) == 12,
                     "zisofs header");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_ZISOFS, dwTableOffset) == 16 && offsetof(tagDISCFS_ZISOFS, bHeaderSize) == 20,
                     "zisofs header");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_ZISOFS, bBlockLog) == 21 && offsetof(tagDISCFS_ZISOFS, bVersion) == 22,
                     "zisofs header");
/* Four single bytes at 20 to 23 close the record at 24 with no padding. */
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_ZISOFS, bPointerSize) == 23, "zisofs header");
DISCFS_STATIC_ASSERT(sizeof(tagDISCFS_BOOT_CATALOG) == 40, "boot catalogue");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_BOOT_CATALOG, dwEntryCount) == 8 &&
                         offsetof(tagDISCFS_BOOT_CATALOG, bPlatform) == 12,
                     "boot catalogue");
/* From 16 to the end at 40 there are 24 bytes, the length of the ID field in an El Torito
   validation entry. */
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_BOOT_CATALOG, abId) == 16, "boot catalogue");
DISCFS_STATIC_ASSERT(sizeof(tagDISCFS_BOOT_ENTRY) == 32, "boot entry");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_BOOT_ENTRY, bBootable) == 8 && offsetof(tagDISCFS_BOOT_ENTRY, bMedia) == 10,
                     "boot entry");
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_BOOT_ENTRY, wLoadSegment) == 12 &&
                         offsetof(tagDISCFS_BOOT_ENTRY, wSectorCount) == 14,
                     "boot entry");
/* Offset 20 is not a multiple of 8, so this check depends on the 4-byte alignment of long long. A
   compiler aligning it to 8 would move qwImageSize to 24 and fail here. */
DISCFS_STATIC_ASSERT(offsetof(tagDISCFS_BOOT_ENTRY, dwLoadRba) == 16 &&
                         offsetof(tagDISCFS_BOOT_ENTRY, qwImageSize) == 20,
                     "boot entry");

#ifdef __cplusplus
/* UDF records. */
static_assert(sizeof(tagUDFS_FILE_INFO) == 56, "file information");
/* The reserved byte at 1 brings the first time zone to an even offset. The later stamps start at
   the odd offsets 11 and 21, so their 2-byte zones fall on 12 and 22 without a filler. */
static_assert(offsetof(tagUDFS_FILE_INFO, sAttrTimeZone) == 2 && offsetof(tagUDFS_FILE_INFO, wAttrYear) == 4,
              "file information");
static_assert(offsetof(tagUDFS_FILE_INFO, bAttrSecond) == 10 && offsetof(tagUDFS_FILE_INFO, bModType) == 11,
              "file information");
static_assert(offsetof(tagUDFS_FILE_INFO, sModTimeZone) == 12 && offsetof(tagUDFS_FILE_INFO, wModYear) == 14,
              "file information");
static_assert(offsetof(tagUDFS_FILE_INFO, bAccType) == 21 && offsetof(tagUDFS_FILE_INFO, sAccTimeZone) == 22,
              "file information");
static_assert(offsetof(tagUDFS_FILE_INFO, bAccSecond) == 30 && offsetof(tagUDFS_FILE_INFO, dwUid) == 32,
              "file information");
/* dwReserved44 fills bytes 44 to 47, which puts qwSize at 48, the same place under 4-byte and
   8-byte alignment. */
static_assert(offsetof(tagUDFS_FILE_INFO, dwPermissions) == 40 && offsetof(tagUDFS_FILE_INFO, qwSize) == 48,
              "file information");
static_assert(sizeof(tagUDFS_DIR_ENTRY_INFO) == 1080, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, sModTimeZone) == 2, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, bModSecond) == 10, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, bAccType) == 11, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, sAccTimeZone) == 12, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, wAccYear) == 14, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, bAccSecond) == 20, "UDF entry record");
/* This record has two stamps where tagUDFS_FILE_INFO has three, so the owner fields begin at 24
   instead of 32. Three reserved bytes, 21 to 23, lead up to them. */
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, dwUid) == 24, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, dwPermissions) == 32, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, qwSize) == 40, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, dwNameLen) == 48, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, dwDirNameLen) == 52, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, abName) == 56, "UDF entry record");
/* Each name has 510 bytes, or 255 two-byte units: 56 + 510 = 566 and 566 + 510 = 1076, where the
   version number starts. */
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, abDirName) == 566, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, wFileVersion) == 1076, "UDF entry record");
static_assert(offsetof(tagUDFS_DIR_ENTRY_INFO, bDirectory) == 1078, "UDF entry record");

/* 106 is not a multiple of 4, so both records depend on their packed attribute. The directory
   record reaches the same size with its 48 reserved bytes: 58 + 48 = 106. */
static_assert(sizeof(tagUDFS_FILE) == 106 && sizeof(tagUDFS_DIR) == 106, "open records");
static_assert(offsetof(tagUDFS_FILE, pShortADs) == 12 && offsetof(tagUDFS_FILE, qwSize) == 16, "open-file record");
static_assert(offsetof(tagUDFS_FILE, qwRemain) == 24 && offsetof(tagUDFS_FILE, qwPos) == 32, "open-file record");
static_assert(offsetof(tagUDFS_FILE, dwADCount) == 40 && offsetof(tagUDFS_FILE, dwADIndex) == 44,
              "open-file record");
static_assert(offsetof(tagUDFS_FILE, dwOffset) == 48 && offsetof(tagUDFS_FILE, wPartRef) == 52,
              "open-file record");
/* A handle is a bare number, so the marker must sit at 56 in both records: that makes it possible
   to tell a file from a directory before the kind is known. */
static_assert(offsetof(tagUDFS_FILE, wADType) == 54 && offsetof(tagUDFS_FILE, cMarker) == 56,
              "open-file record");
/* dwUid at 58 is not 4-byte aligned. Access it through the packed struct, because a plain unsigned
   long pointer to it would promise the compiler an alignment it lacks. */
static_assert(offsetof(tagUDFS_FILE, cNameLen) == 57 && offsetof(tagUDFS_FILE, dwUid) == 58, "open-file record");
static_assert(offsetof(tagUDFS_FILE, dwGid) == 62 && offsetof(tagUDFS_FILE, dwPermissions) == 66,
              "open-file record");
/* Three recorded 12-byte timestamps close the record: 70, 82 and 94, ending at 106. */
static_assert(offsetof(tagUDFS_FILE, tsAccess) == 70 && offsetof(tagUDFS_FILE, tsModification) == 82,
              "open-file record");
static_assert(offsetof(tagUDFS_FILE, tsAttribute) == 94, "open-file record");
/* The entry index occupies the bytes that hold qwPos in a file record, and the descriptor count
   stays at 40 in both. */
static_assert(offsetof(tagUDFS_DIR, qwIndex) == 32 && offsetof(tagUDFS_DIR, dwADCount) == 40, "open-dir record");
static_assert(offsetof(tagUDFS_DIR, cMarker) == 56 && offsetof(tagUDFS_DIR, abReserved) == 58, "open-dir record");

static_assert(sizeof(CUdfsHelper) == 4156, "CUdfsHelper");
/* Offset 4 for the second member also rules out a virtual function: a table pointer would take the
   first 4 bytes and move every field. */
static_assert(offsetof(CUdfsHelper, m_dwBufferedSector) == 4 && offsetof(CUdfsHelper, m_pUserCash) == 8,
              "CUdfsHelper");
static_assert(offsetof(CUdfsHelper, m_dwLastAddr) == 20 && offsetof(CUdfsHelper, m_dwCacheEnabled) == 24,
              "CUdfsHelper");
static_assert(offsetof(CUdfsHelper, m_pCache) == 28 && offsetof(CUdfsHelper, m_pDefaultCache) == 32,
              "CUdfsHelper");
static_assert(offsetof(CUdfsHelper, m_dwNextSlot) == 36 && offsetof(CUdfsHelper, m_dwSlotCount) == 40,
              "CUdfsHelper");
static_assert(offsetof(CUdfsHelper, m_dwReadAhead) == 44 && offsetof(CUdfsHelper, m_aSlots) == 48,
              "CUdfsHelper");
/* The slot table has 512 pairs of 4-byte words, 4096 bytes, so 48 + 4096 = 4144. The 12-byte
   callback table then ends the object at 4156. A host that creates the object itself reserves the
   size its header states, so growth would let the library write past that memory. */
static_assert(offsetof(CUdfsHelper, m_Callbacks) == 4144, "CUdfsHelper");

static_assert(sizeof(CUdfsVol) == 116, "CUdfsVol");
static_assert(offsetof(CUdfsVol, m_ThreadsTable) == 4 && offsetof(CUdfsVol, m_hLock) == 20, "CUdfsVol");
/* The root name has six 2-byte units, 28 + 12 = 40. "/CDROM" fills all six and leaves no zero
   terminator, so code reading it must count units. */
static_assert(offsetof(CUdfsVol, m_dwCharSetMask) == 24 && offsetof(CUdfsVol, m_RootName) == 28, "CUdfsVol");
static_assert(offsetof(CUdfsVol, m_dwBlockSize) == 40 && offsetof(CUdfsVol, m_dwLastSector) == 44, "CUdfsVol");
static_assert(offsetof(CUdfsVol, m_dwReserved) == 48 && offsetof(CUdfsVol, m_MainVDS) == 52, "CUdfsVol");
/* The two 8-byte extents are held by value, so 52 + 8 = 60 and 60 + 8 = 68. The descriptors from
   m_pPVD on are held through pointers, so their lengths don't affect this layout. */
static_assert(offsetof(CUdfsVol, m_ReserveVDS) == 60 && offsetof(CUdfsVol, m_pPVD) == 68, "CUdfsVol");
static_assert(offsetof(CUdfsVol, m_ppPartDesc) == 72 && offsetof(CUdfsVol, m_ppLogVolDesc) == 76, "CUdfsVol");
static_assert(offsetof(CUdfsVol, m_dwPartDescN) == 80 && offsetof(CUdfsVol, m_dwLogVolDescN) == 84, "CUdfsVol");
static_assert(offsetof(CUdfsVol, m_pMetaADs) == 88 && offsetof(CUdfsVol, m_dwMetaADN) == 92, "CUdfsVol");
static_assert(offsetof(CUdfsVol, m_pVAT) == 96 && offsetof(CUdfsVol, m_pSparingTable) == 100, "CUdfsVol");
static_assert(offsetof(CUdfsVol, m_ppFileSetDesc) == 104 && offsetof(CUdfsVol, m_dwFileSetDescN) == 108,
              "CUdfsVol");
static_assert(offsetof(CUdfsVol, m_dwLogVolIndex) == 112, "CUdfsVol");

/* Platform wrapper records. */
static_assert(sizeof(tagZQ_HOST_OPERATIONS) == 16, "host operations table");
/* pfnMalloc and pfnFree stand at the same offsets as in tagCDFS_UDF_CALLBACK_TABLE; the host word
   is added behind them. */
static_assert(offsetof(tagZQ_HOST_OPERATIONS, pfnMalloc) == 4 && offsetof(tagZQ_HOST_OPERATIONS, pfnFree) == 8,
              "host operations table");
static_assert(offsetof(tagZQ_HOST_OPERATIONS, dwHostWord) == 12, "host operations table");
static_assert(sizeof(tagZQ_HOST_RECORD) == 28, "host record");
static_assert(offsetof(tagZQ_HOST_RECORD, pfnPacketCommand) == 4 && offsetof(tagZQ_HOST_RECORD, pfnFree) == 8,
              "host record");
/* The slot at 4 is pfnPacketCommand here, not pfnMalloc as in the operations table, so the two are
   not interchangeable. Callbacks starts at 16 and has 12 bytes left, the size of the callback
   table. */
static_assert(offsetof(tagZQ_HOST_RECORD, dwHostWord) == 12 && offsetof(tagZQ_HOST_RECORD, Callbacks) == 16,
              "host record");
static_assert(sizeof(tagZQ_FILE_OPS) == 16 && offsetof(tagZQ_FILE_OPS, pfnWrite) == 4, "stream table");
static_assert(offsetof(tagZQ_FILE_OPS, pfnSeek) == 8 && offsetof(tagZQ_FILE_OPS, pfnClose) == 12, "stream table");

/* The UDF entry record of the extension. */
#include "entries.h"
/* 284 is a multiple of 4 but not of 8, so with the 8-byte qwIndex in front this size too needs the
   i386 alignment rule. */
static_assert(sizeof(tagDISCFS_UDFS_ENTRY) == 284, "UDF extension entry");
static_assert(offsetof(tagDISCFS_UDFS_ENTRY, qwIndex) == 0 && offsetof(tagDISCFS_UDFS_ENTRY, abIcb) == 8,
              "UDF extension entry");
static_assert(offsetof(tagDISCFS_UDFS_ENTRY, wFileVersion) == 24 &&
                  offsetof(tagDISCFS_UDFS_ENTRY, bCharacteristics) == 26,
              "UDF extension entry");
/* The ICB takes 16 bytes, 8 to 23, and the small fields then run without gaps to 28. The remaining
   256 bytes hold the longest identifier a one-byte length can state, 255, with one byte to spare. */
static_assert(offsetof(tagDISCFS_UDFS_ENTRY, bIdLength) == 27 && offsetof(tagDISCFS_UDFS_ENTRY, abId) == 28,
              "UDF extension entry");
#endif

#endif
