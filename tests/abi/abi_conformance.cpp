// ABI conformance: a host program written from the published signatures alone.
// It includes none of the library's headers, declares every exported function,
// global and method itself (C linkage for the plain names, the two classes'
// methods with their parameter types), links against libdiscfs.so, and drives
// a mount, an open, a read and a directory listing of each file system, also
// through the platform wrapper. A symbol with another name or type fails the
// link; a wrong record layout fails the run.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Only pointers to this type cross into the library here. What the link tests is the type's name,
// which is part of the mangled name of the methods that take it.
struct tagExtentAd {
    unsigned long dwLength;
    unsigned long dwLocation;
};
// These types stay incomplete because the methods take them by pointer. A mangled name holds the
// name of a type but not its layout, so a forward declaration at global scope is enough; moving
// one into a namespace would change the symbols and break the link.
struct tagShortAd;
struct tagLongAd;
struct tagExtAd;
struct tagVolStructDesc;
struct tagLogicalVolDesc;
struct tagFileEnt;
struct tagExtFileEnt;
struct tagLBA;
// Output records are declared as plain bytes so that the test reads fields at fixed offsets
// instead of trusting a compiler's layout. The array size is the part that must match: the library
// writes into storage reserved here, and a smaller array could be overrun.
struct tagUDFS_FILE_INFO {
    unsigned char raw[56];
};
// isName reads the name length in bytes at offset 48 and the 16-bit name units at 56. That leaves
// 1080 - 56 = 1024 bytes, or 512 units, for the name.
struct tagUDFS_DIR_ENTRY_INFO {
    unsigned char raw[1080];
};
// The checks read the version at offset 14, the size at 16, the name length at 20 and the name
// itself at 29.
struct tagCDFS_DIR_ENTRY_INFO {
    unsigned char raw[540];
};
struct tagCDFS_PATH_TABLE_ENTRY {
    unsigned char raw[10];
};

extern "C" {
// This name also occurs in the CUdfsHelper constructor's mangled name, so it must stay as it is.
// Three 4-byte pointers make 12 bytes, which is the part of the 28-byte wrapper host record that
// starts at offset 16.
struct tagCDFS_UDF_CALLBACK_TABLE {
    int (*pfnPacketCommand)(int, const unsigned char *, unsigned char *, unsigned long);
    void *(*pfnMalloc)(unsigned long);
    void (*pfnFree)(void *);
};
// A lock is an unsigned long token that the create function returns and the other three take. This
// test links the thread-safety functions but does not call them, so the table is never filled in.
struct tagCDFS_UDF_THREADS_CALLBACK_TABLE {
    unsigned long (*pfnCreateLock)(void);
    void (*pfnDestroyLock)(unsigned long);
    void (*pfnLock)(unsigned long);
    void (*pfnUnlock)(unsigned long);
};
// This name may differ from the library's own because the wrapper functions have C linkage, where
// parameter types do not reach the symbol. The order and size of the four words must still match,
// and the packet function takes a fifth argument, the user word given at mount.
struct HostOps {
    int (*packet)(int, const unsigned char *, unsigned char *, unsigned long, unsigned long);
    void *(*alloc)(unsigned long);
    void (*release)(void *);
    unsigned long word3;
};
// The order read, write, seek, close is the contract: checkWrapper calls through these slots in
// tables that the library filled, so swapping two members would call the wrong operation.
struct FileOps {
    long (*read)(void *, unsigned char *, unsigned long);
    long (*write)(void *, unsigned char *, unsigned long);
    long (*seek)(void *, long long *, long);
    long (*close)(void *);
};

// Utilities and globals.
int ut_memcmp(const void *, const void *, unsigned long);
// With C linkage the linker sees just the name. A wrong parameter or return type in this block
// would still link and would show up only when the function is called.
void *ut_memset(void *, int, unsigned long);
void *ut_memmove(void *, const void *, unsigned long);
void *ut_memcpy(void *, const void *, unsigned long);
unsigned long ut_strlen(const char *);
char *ut_strchr(const char *, int);
unsigned long ut_wstrlen(const unsigned short *);
unsigned short *ut_wstrchr(const unsigned short *, unsigned long);
unsigned short ut_chr2MSBwchr(char);
unsigned long ut_MSBwstr2str(char *, const unsigned short *, unsigned long);
unsigned short osGetWORD(const void *);
void osSetWORD(void *, unsigned short);
// The checks use this to read words out of raw records, including a pointer that the library
// stored in a volume object, so it has to return the value in the host's own byte order.
unsigned long osGetDWORD(const void *);
void osSetDWORD(void *, unsigned long);
unsigned short ut_ComputeCRC_ITU_T_V41(const unsigned char *, unsigned long);
void ut_initFunctionTable(tagCDFS_UDF_CALLBACK_TABLE *);
unsigned long ut_getMediaInfo(unsigned long *, unsigned long *, unsigned long *);
void *ut_malloc(unsigned long);
void ut_free(void *);
unsigned long ut_readData(unsigned char *, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long);
unsigned long readLBs(unsigned char *, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long);
void ut_initCash(unsigned char *, unsigned long, unsigned long);
extern unsigned char g_Buffer32[2060];
extern tagCDFS_UDF_CALLBACK_TABLE g_FuncTable;
// Serves the test as the mounted flag of the ISO 9660 side: checkIso expects it to be non-null
// after cdfs_mount and null again after cdfs_umount.
extern void *g_pVolHandle;
extern unsigned long g_LastSectorRead;
extern unsigned char *g_pUserCash;
extern unsigned long g_dwUserCashSize, g_dwSegN, g_dwLastAddr;

// ISO 9660.
unsigned long cdfs_mount(tagCDFS_UDF_CALLBACK_TABLE *);
unsigned long cdfs_umount(void);
unsigned long cdfs_enable_cash(unsigned char *, unsigned long, unsigned long);
unsigned long CDFS_FindPathTableEntry(const char *, long, tagCDFS_PATH_TABLE_ENTRY *);
unsigned long CDFS_FindPathTableEntryW(const unsigned short *, long, tagCDFS_PATH_TABLE_ENTRY *);
unsigned long cdfs_fopen(const char *, void **);
unsigned long cdfs_fopenW(const unsigned short *, void **);
unsigned long cdfs_fclose(void *);
unsigned long cdfs_fread(void *, unsigned char *, unsigned long, unsigned long *);
unsigned long cdfs_fsize(void *, unsigned long *);
unsigned long cdfs_ftell(void *, unsigned long *);
unsigned long cdfs_fseek(void *, unsigned long, unsigned long);
unsigned long cdfs_feof(void *, unsigned long *);
unsigned long cdfs_dopen(const char *, void **);
unsigned long cdfs_dopenW(const unsigned short *, void **);
unsigned long cdfs_dclose(void *);
unsigned long cdfs_dread(void *, tagCDFS_DIR_ENTRY_INFO *);
unsigned long cdfs_dseek(void *, unsigned long);
}

// Extension (discfs/entries.h): ISO 9660 entries with their place.
struct tagDISCFS_CDFS_ENTRY {
    // Offsets the checks rely on: directory sector at 0, index at 4, offset in the directory at 8,
    // record count at 12, 64-bit size at 16, and the first extent's record at 24 with its data
    // length 8 bytes further on.
    unsigned char raw[48];
};
extern "C" {
unsigned long discfs_cdfs_dread(void *, tagCDFS_DIR_ENTRY_INFO *, tagDISCFS_CDFS_ENTRY *);
// The first argument is the open directory handle that produced the entry. With null there,
// checkIsoEntries expects status 18 and a cleared output handle.
unsigned long discfs_cdfs_fopen_entry(const void *, const tagDISCFS_CDFS_ENTRY *, void **);
}

// Extension (discfs/bigfile.h, discfs/eltorito.h): files of any size, zisofs, El Torito.
struct tagDISCFS_ZISOFS {
    unsigned char raw[24];
};
struct tagDISCFS_BOOT_CATALOG {
    unsigned char raw[40];
};
struct tagDISCFS_BOOT_ENTRY {
    // The size matters as an array stride too: checkIsoBigFiles passes two of these with a
    // capacity of 2, so the second entry must begin at byte 32.
    unsigned char raw[32];
};
extern "C" {
// Handles from this function belong to the 64-bit family alone. The test expects cdfs_fread and
// cdfs_fclose to refuse one with status 8, so it has to be closed with discfs_cdfs_fclose64.
unsigned long discfs_cdfs_fopen64_entry(const void *, const tagDISCFS_CDFS_ENTRY *, void **);
unsigned long discfs_cdfs_fclose64(void *);
unsigned long discfs_cdfs_fread64(void *, unsigned char *, unsigned long, unsigned long *);
unsigned long discfs_cdfs_fsize64(const void *, unsigned long long *);
unsigned long discfs_cdfs_ftell64(const void *, unsigned long long *);
unsigned long discfs_cdfs_feof64(const void *, unsigned long *);
unsigned long discfs_cdfs_fseek64(void *, long long, unsigned long);
unsigned long discfs_cdfs_zisofs_header(void *, unsigned long long, unsigned char, tagDISCFS_ZISOFS *);
unsigned long discfs_cdfs_zisofs_block(void *, const tagDISCFS_ZISOFS *, unsigned long, unsigned long long *,
                                       unsigned long *);
unsigned long discfs_cdfs_boot_catalog(tagDISCFS_BOOT_CATALOG *, tagDISCFS_BOOT_ENTRY *, unsigned long);
}

// Extension (discfs/rockridge.h): System Use and Rock Ridge.
struct tagDISCFS_CDFS_SUSP {
    // The identifier's length is at offset 12 and its bytes start at 13. A one-byte length can
    // reach 255, and 13 + 255 = 268 fills the record exactly.
    unsigned char raw[268];
};
struct tagDISCFS_CDFS_RR {
    // The test reads the field mask at 0, the mode at 4, 16-byte time records from 40, the name
    // length at 184, the name at 188 and the link length at 444.
    unsigned char raw[4544];
};
extern "C" {
unsigned long discfs_cdfs_susp(unsigned long, tagDISCFS_CDFS_SUSP *);
// The SUSP record is an input here: discfs_cdfs_susp has to fill it before the first directory
// read that uses it.
unsigned long discfs_cdfs_dread_rr(void *, tagCDFS_DIR_ENTRY_INFO *, tagDISCFS_CDFS_ENTRY *,
                                   const tagDISCFS_CDFS_SUSP *, tagDISCFS_CDFS_RR *);
unsigned long discfs_cdfs_dopen_entry(const void *, const tagDISCFS_CDFS_ENTRY *, const tagDISCFS_CDFS_SUSP *,
                                      void **);
}

class CUdfsHelper {
public:
    // The class is declared without virtual functions, so an object has no hidden table pointer
    // and the raw bytes start at offset 0. Adding a virtual function here would shift the layout
    // away from the library's.
    CUdfsHelper(tagCDFS_UDF_CALLBACK_TABLE *);
    ~CUdfsHelper();
    void *Malloc(unsigned long);
    void Free(void *);
    unsigned long InitCash(unsigned char *, unsigned long, unsigned long);
    unsigned long InitDiscStructureCache(unsigned char *, unsigned long, unsigned long);
    void EnableInternalCache(unsigned long);
    unsigned long GetMediaInfo(unsigned long *, unsigned long *, unsigned long *);
    unsigned long GetLastSectorRecorded(unsigned long *);
    // The two ReadData overloads have different mangled names because their parameter lists
    // differ. MethodTable refers to both, so the loss of either one fails the link.
    unsigned long ReadData(unsigned char *, unsigned long, unsigned long, unsigned long, unsigned long);
    unsigned long ReadData(unsigned char *, tagExtentAd *, unsigned long, unsigned long, unsigned long, unsigned long);
    unsigned long ReadLBs(unsigned char *, unsigned long, unsigned long, unsigned long, unsigned long);
    // The return type of an ordinary function is not part of its mangled name, so the long here
    // and the void below are not verified by linking.
    long SectorCached(unsigned char *, unsigned long, unsigned long);
    void CacheSector(unsigned char *, unsigned long, unsigned long);
    // This sets sizeof for the new expression in checkUdfMethods. The host allocates the object
    // and the library's constructor fills it, so the size must be at least what the library uses.
    unsigned char raw[4156];
};

class CUdfsVol {
public:
    // A volume made this way has no device behind it, and main expects its Init to return 18. The
    // constructor below binds a helper, after which Init can succeed.
    CUdfsVol();
    CUdfsVol(CUdfsHelper *);
    ~CUdfsVol();
    // Returns 0 until Init has succeeded and 1 afterwards, as checkUdfMethods verifies on both
    // sides of the call.
    unsigned long Initialized();
    unsigned long Init();
    unsigned long Uninit();
    unsigned long SetSeparator(unsigned short);
    unsigned long SetThreadSafe(tagCDFS_UDF_THREADS_CALLBACK_TABLE *);
    unsigned long GetLSSize();
    unsigned long CheckForNSR();
    unsigned long GetAnchorVDPointerInfo();
    unsigned long CheckVD(tagVolStructDesc *, unsigned long, unsigned long, unsigned long *);
    unsigned long CheckVDType(tagVolStructDesc *, unsigned long);
    unsigned long CheckVDTag(tagVolStructDesc *, unsigned long, unsigned long *);
    unsigned long ParseVDSequence(tagExtentAd *);
    unsigned long ParseFSDSequence(tagLogicalVolDesc *);
    // Four overloads, told apart by the kind of allocation descriptor in the first parameter. The
    // short form also takes an unsigned short.
    unsigned long GetPhysLoc(tagExtentAd *, unsigned long *, unsigned long *);
    unsigned long GetPhysLoc(tagShortAd *, tagExtentAd **, unsigned long *, unsigned long *, tagLogicalVolDesc *,
                             unsigned short);
    unsigned long GetPhysLoc(tagLongAd *, tagExtentAd **, unsigned long *, unsigned long *, tagLogicalVolDesc *);
    unsigned long GetPhysLoc(tagExtAd *, tagExtentAd **, unsigned long *, unsigned long *, tagLogicalVolDesc *);
    unsigned long GetFileEntry(tagLongAd *, tagFileEnt **, tagExtFileEnt **, tagLBA *);
    unsigned long GetLastDirectEntry(tagLongAd *, unsigned char **, unsigned long *, tagExtentAd **, unsigned long *,
                                     tagLBA *);
    unsigned long GetDStringLength(unsigned char *, unsigned long);
    long DStringCmp(unsigned char *, unsigned short *, unsigned long);
    unsigned long DString2WideChar(unsigned char *, unsigned long, unsigned short **);
    unsigned long DString2WideChar(unsigned char *, unsigned long, unsigned short *, unsigned long);
    // The path pointer is not const, and that is part of the symbol: adding const here would ask
    // the linker for a different name. Handles on the UDF side are plain unsigned long values, not
    // pointers.
    unsigned long FileOpen(unsigned short *, unsigned long *);
    unsigned long FileClose(unsigned long);
    unsigned long FileRead(unsigned long, unsigned char *, unsigned long, unsigned long *);
    unsigned long FileSize(unsigned long, unsigned long long *);
    unsigned long FileTell(unsigned long, unsigned long long *);
    unsigned long FileSeek(unsigned long, long long, long);
    unsigned long FileFeof(unsigned long, unsigned long *);
    unsigned long FileStart(unsigned long, unsigned long *);
    unsigned long FileInfo(unsigned long, tagUDFS_FILE_INFO *);
    unsigned long DirOpen(unsigned short *, unsigned long *);
    unsigned long DirRead(unsigned long, tagUDFS_DIR_ENTRY_INFO *);
    unsigned long DirSetPosition(unsigned long, unsigned long);
    unsigned long DirClose(unsigned long);
    // The whole object is 116 bytes. checkUdfMethods looks at two words in it: the helper pointer
    // at 0 and the block size at 40.
    unsigned char raw[116];
};

// Variables at global scope are not mangled, so these link by name alone; their types and array
// bounds are taken on trust from the declaration.
extern unsigned short ROOT_name[6];
extern unsigned char OSTA_CS0_Charspec[63];
extern unsigned char OSTA_DomainID[23];
extern CUdfsVol *g_UdfsVol;

extern "C" {
unsigned long udfs_mount(tagCDFS_UDF_CALLBACK_TABLE *);
unsigned long udfs_umount(void);
unsigned long udfs_threadSafe(tagCDFS_UDF_THREADS_CALLBACK_TABLE *);
unsigned long udfs_enable_cash(unsigned char *, unsigned long, unsigned long);
// This name has two forms. The one with three arguments has C linkage and works on the global
// volume; the C++ overload declared further down takes the volume first. C++ allows that because
// only one of the two has C linkage.
unsigned long udfs_set_disc_structure_cache(unsigned char *, unsigned long, unsigned long);
unsigned long udfs_set_separator(unsigned short);
unsigned long udfs_fopen(unsigned short *, unsigned long *);
unsigned long udfs_fclose(unsigned long);
unsigned long udfs_fread(unsigned long, unsigned char *, unsigned long, unsigned long *);
unsigned long udfs_fsize(unsigned long, unsigned long long *);
unsigned long udfs_ftell(unsigned long, unsigned long long *);
unsigned long udfs_fseek(unsigned long, long long, long);
unsigned long udfs_feof(unsigned long, unsigned long *);
unsigned long udfs_fgetstartlogicaladdress(unsigned long, unsigned long *);
unsigned long udfs_fstats(unsigned long, tagUDFS_FILE_INFO *);
unsigned long udfs_dopen(unsigned short *, unsigned long *);
unsigned long udfs_dclose(unsigned long);
unsigned long udfs_dread(unsigned long, tagUDFS_DIR_ENTRY_INFO *);
unsigned long udfs_dseek(unsigned long, unsigned long);
// The library allocates the volume, so it goes back through udfs_delete_vol and not through
// delete. The order used below is create, mount, use, unmount, delete.
CUdfsVol *udfs_create_vol(void);
void udfs_delete_vol(CUdfsVol *);
unsigned long udfs_mount_ex(CUdfsVol *, tagCDFS_UDF_CALLBACK_TABLE *);
unsigned long udfs_umount_ex(CUdfsVol *);
unsigned long udfs_threadSafe_ex(CUdfsVol *, tagCDFS_UDF_THREADS_CALLBACK_TABLE *);
unsigned long udfs_enable_cash_ex(CUdfsVol *, unsigned char *, unsigned long, unsigned long);
unsigned long udfs_set_separator_ex(CUdfsVol *, unsigned short);
unsigned long udfs_fopen_ex(CUdfsVol *, unsigned short *, unsigned long *);
unsigned long udfs_fclose_ex(CUdfsVol *, unsigned long);
unsigned long udfs_fread_ex(CUdfsVol *, unsigned long, unsigned char *, unsigned long, unsigned long *);
unsigned long udfs_fsize_ex(CUdfsVol *, unsigned long, unsigned long long *);
unsigned long udfs_ftell_ex(CUdfsVol *, unsigned long, unsigned long long *);
unsigned long udfs_fseek_ex(CUdfsVol *, unsigned long, long long, long);
unsigned long udfs_feof_ex(CUdfsVol *, unsigned long, unsigned long *);
unsigned long udfs_fgetstartlogicaladdress_ex(CUdfsVol *, unsigned long, unsigned long *);
unsigned long udfs_fstats_ex(CUdfsVol *, unsigned long, tagUDFS_FILE_INFO *);
unsigned long udfs_dopen_ex(CUdfsVol *, unsigned short *, unsigned long *);
unsigned long udfs_dclose_ex(CUdfsVol *, unsigned long);
unsigned long udfs_dread_ex(CUdfsVol *, unsigned long, tagUDFS_DIR_ENTRY_INFO *);
unsigned long udfs_dseek_ex(CUdfsVol *, unsigned long, unsigned long);

// Extension: UDF directory reads with their File Identifier Descriptor, and
// opens by such an entry.
struct tagDISCFS_UDFS_ENTRY {
    // Position of the entry in its directory listing, counted from 0. The fields add up to 8 + 16
    // + 2 + 1 + 1 + 255 + 1 = 284 bytes. That total holds where a 64-bit member is aligned to 4
    // bytes in a struct; with 8-byte alignment it would be padded to 288, which the size check in
    // checkUdfEntries would report.
    unsigned long long qwIndex;
    unsigned char abIcb[16];
    unsigned short wFileVersion;
    unsigned char bCharacteristics;
    // Number of bytes in use in abId. One byte can count up to 255, which is the size of that
    // array. A failed read with a zero directory handle is expected to leave 0 here.
    unsigned char bIdLength;
    unsigned char abId[255];
    unsigned char bReserved;
};
unsigned long discfs_udfs_dread_ex(CUdfsVol *, unsigned long, tagUDFS_DIR_ENTRY_INFO *, tagDISCFS_UDFS_ENTRY *);
unsigned long discfs_udfs_fopen_entry_ex(CUdfsVol *, const tagDISCFS_UDFS_ENTRY *, unsigned long *);
unsigned long discfs_udfs_dread(unsigned long, tagUDFS_DIR_ENTRY_INFO *, tagDISCFS_UDFS_ENTRY *);
unsigned long discfs_udfs_fopen_entry(const tagDISCFS_UDFS_ENTRY *, unsigned long *);
unsigned long discfs_udfs_dopen_entry_ex(CUdfsVol *, const tagDISCFS_UDFS_ENTRY *, unsigned long *);
unsigned long discfs_udfs_dopen_entry(const tagDISCFS_UDFS_ENTRY *, unsigned long *);

// Platform wrapper.
long CFDS_TO_ZQ_STATUS(unsigned long);
// Points to the host record of the current wrapper mount, whichever file system it is, and is null
// again after the unmount.
extern void *g_cdfs_udf_volume;
extern FileOps cdfsFileOps, udfsFileOps;
extern FileOps *pcdfsFileOps, *pudfsFileOps;
// From here on success is 6, not 0. The exception is the four stream operations of each table,
// which return a byte count, 0 or an error value of their own.
long ZQcdfs_mount(HostOps *, void **, unsigned long);
long ZQcdfs_umount(void *);
long ZQcdfs_enable_cache(unsigned char *, unsigned long, unsigned long);
long ZQcdfs_fopen(const char *, void **);
long ZQcdfs_fopenW(const unsigned short *, void **);
long ZQcdfs_fclose(void *);
long ZQcdfs_fread(void *, unsigned char *, unsigned long, unsigned long *);
long ZQcdfs_fsize(void *, unsigned long *);
long ZQcdfs_ftell(void *, unsigned long *);
long ZQcdfs_fseek(void *, unsigned long, unsigned long);
long ZQcdfs_feof(void *, unsigned long *);
long ZQcdfs_dopen(const char *, void **);
long ZQcdfs_dopenW(const unsigned short *, void **);
long ZQcdfs_dclose(void *);
long ZQcdfs_dseek(void *, unsigned long);
long ZQcdfs_dread(void *, tagCDFS_DIR_ENTRY_INFO *);
// The stream argument is not the file handle but the address of memory whose first 32-bit word
// holds the handle.
long ZQcdfs_fops_ReadOp(void *, unsigned char *, unsigned long);
long ZQcdfs_fops_WriteOp(void *, unsigned char *, unsigned long);
long ZQcdfs_fops_SeekOp(void *, long long *, long);
long ZQcdfs_fops_ZQCloseOp(void *);
long ZQudfs_mount(HostOps *, void **, unsigned long);
long ZQudfs_umount(void *);
long ZQudfs_enable_cache(unsigned char *, unsigned long, unsigned long);
long ZQudfs_set_separator(unsigned short);
long ZQudfs_set_disc_structure_cache(unsigned char *, unsigned long, unsigned long);
long ZQudfs_fopen(unsigned short *, unsigned long *);
long ZQudfs_fclose(unsigned long);
long ZQudfs_fread(unsigned long, unsigned char *, unsigned long, unsigned long *);
long ZQudfs_fsize(unsigned long, unsigned long long *);
long ZQudfs_ftell(unsigned long, unsigned long long *);
long ZQudfs_fseek(unsigned long, long long, long);
long ZQudfs_feof(unsigned long, unsigned long *);
long ZQudfs_fgetstartlogicaladdress(unsigned long, unsigned long *);
long ZQudfs_dopen(unsigned short *, unsigned long *);
long ZQudfs_dclose(unsigned long);
long ZQudfs_dseek(unsigned long, unsigned long);
long ZQudfs_dread(unsigned long, tagUDFS_DIR_ENTRY_INFO *);
long ZQudfs_fops_ReadOp(void *, unsigned char *, unsigned long);
long ZQudfs_fops_WriteOp(void *, unsigned char *, unsigned long);
long ZQudfs_fops_SeekOp(void *, long long *, long);
long ZQudfs_fops_ZQCloseOp(void *);
}

// The C++ overload of the multi-volume family.
unsigned long udfs_set_disc_structure_cache(CUdfsVol *, unsigned char *, unsigned long, unsigned long);

namespace {

// Counts failed checks over the whole run. main turns it into the exit code, so one failure does
// not stop the later checks.
int failures = 0;
// The condition is evaluated exactly once and in every build, unlike with assert. The checks
// depend on this, since mounts, opens and even an index++ are written inside the condition.
#define CHECK(cond)                                                                                                   \
    do {                                                                                                              \
        if (!(cond)) {                                                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                  \
            ++failures;                                                                                               \
        }                                                                                                             \
    } while (0)

// Both are set by main before the first mount, because packet answers the library's drive commands
// from them.
int g_fd = -1;
unsigned long g_sectors = 0;

// Command blocks carry numbers with the high byte first: 00 00 01 00 gives 256.
unsigned long be32(const unsigned char *p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
void put32(unsigned char *p, unsigned long v)
{
    // Storing into an unsigned char keeps just the low eight bits, so no masks are needed. For
    // 2048 (0x800) the four bytes become 00 00 08 00.
    p[0] = v >> 24;
    p[1] = v >> 16;
    p[2] = v >> 8;
    p[3] = v;
}

// An image-file drive of 2048-byte sectors answering the five commands.
int packet(int unit, const unsigned char *cdb, unsigned char *buf, unsigned long len)
{
    // There is one drive, unit 0. A nonzero result tells the library that the command failed.
    if (unit != 0)
        return 1;
    // Clears the reply first, so the cases below fill in nothing but their nonzero fields and a
    // short answer carries no stale bytes.
    memset(buf, 0, len);
    switch (cdb[0]) {
    // READ(10): the sector address is in bytes 2 to 5 and the sector count in bytes 7 and 8.
    case 0x28: {
        unsigned long lba = be32(cdb + 2), n = (cdb[7] << 8) | cdb[8];
        // The range must lie inside the image and the buffer length must equal the sector count
        // exactly: 16 sectors need 32768 bytes, and another length is refused rather than partly
        // served.
        if (lba + n > g_sectors || len != n * 2048)
            return 1;
        // The cast makes the multiplication happen in off_t, not in unsigned long. A short read
        // counts as a failure, since the caller would otherwise take the zeroed rest for disc
        // data.
        return pread(g_fd, buf, len, (off_t)lba * 2048) == (ssize_t)len ? 0 : 1;
    }
    // READ CAPACITY reports the address of the last sector, not the count, hence the minus one: an
    // image of 1000 sectors answers 999. The reply fills eight bytes, so len must be at least 8.
    case 0x25:
        put32(buf, g_sectors - 1);
        put32(buf + 4, 2048);
        return 0;
    case 0x43:
        return 0; // single session at 0
    // READ DISC INFORMATION. The length field leaves out its own two bytes, so 32 announces a
    // 34-byte reply. The tests on len allow a caller to ask for just the start of the reply. Byte
    // 6 names track 1 as the last track.
    case 0x51:
        if (len >= 2)
            buf[1] = 32;
        if (len >= 7)
            buf[6] = 1;
        return 0;
    // READ TRACK INFORMATION. 34 announces a 36-byte reply in the same way, and the word at offset
    // 28 is the last recorded address, which is the image's last sector.
    case 0x52:
        if (len >= 2)
            buf[1] = 34;
        if (len >= 32)
            put32(buf + 28, g_sectors - 1);
        return 0;
    }
    // An unknown command is refused, but its reply buffer has already been zeroed.
    return 1;
}
// A wrapper is needed because malloc takes a size_t, which need not be the same type as unsigned
// long, so its address would not fit the callback slot.
void *hostAlloc(unsigned long n) { return malloc(n); }
void hostFree(void *p) { free(p); }
int hostPacket(int h, const unsigned char *cdb, unsigned char *buf, unsigned long len, unsigned long user)
{
    // Answers only when the user word is the one checkWrapper gave at mount. A wrapper that lost
    // or changed that word would fail at its first disc command.
    return user == 0xABCD ? packet(h, cdb, buf, len) : 1;
}

void wide(const char *s, unsigned short *out)
{
    // The output needs room for the text plus the closing zero and is not bounds-checked. The
    // longest path used here, "/CDROM/A.TXT", takes 13 of the 32 units its callers provide.
    for (; *s; ++s, ++out)
        *out = ut_chr2MSBwchr(*s);
    *out = 0;
}

// Each method is referenced, so the link resolves every mangled name.
struct MethodTable {
    // The initialisers take effect when an object is created, so main must keep its MethodTable
    // variable: without one, no constructor is generated and the linker is not asked for these
    // names. Methods that the checks call directly, such as Init or FileOpen, may be left out.
    unsigned long (CUdfsHelper::*initCash)(unsigned char *, unsigned long, unsigned long) = &CUdfsHelper::InitCash;
    unsigned long (CUdfsHelper::*initDsc)(unsigned char *, unsigned long, unsigned long) =
        &CUdfsHelper::InitDiscStructureCache;
    void (CUdfsHelper::*enable)(unsigned long) = &CUdfsHelper::EnableInternalCache;
    unsigned long (CUdfsHelper::*media)(unsigned long *, unsigned long *, unsigned long *) = &CUdfsHelper::GetMediaInfo;
    unsigned long (CUdfsHelper::*lastRec)(unsigned long *) = &CUdfsHelper::GetLastSectorRecorded;
    // The declared pointer type picks the overload here and on the next member; the expression
    // &CUdfsHelper::ReadData alone would be ambiguous.
    unsigned long (CUdfsHelper::*readSector)(unsigned char *, unsigned long, unsigned long, unsigned long,
                                             unsigned long) = &CUdfsHelper::ReadData;
    unsigned long (CUdfsHelper::*readExtents)(unsigned char *, tagExtentAd *, unsigned long, unsigned long,
                                              unsigned long, unsigned long) = &CUdfsHelper::ReadData;
    unsigned long (CUdfsHelper::*readLbs)(unsigned char *, unsigned long, unsigned long, unsigned long,
                                          unsigned long) = &CUdfsHelper::ReadLBs;
    long (CUdfsHelper::*cached)(unsigned char *, unsigned long, unsigned long) = &CUdfsHelper::SectorCached;
    void (CUdfsHelper::*cache)(unsigned char *, unsigned long, unsigned long) = &CUdfsHelper::CacheSector;
    void *(CUdfsHelper::*alloc)(unsigned long) = &CUdfsHelper::Malloc;
    void (CUdfsHelper::*release)(void *) = &CUdfsHelper::Free;
    unsigned long (CUdfsVol::*nsr)() = &CUdfsVol::CheckForNSR;
    unsigned long (CUdfsVol::*anchor)() = &CUdfsVol::GetAnchorVDPointerInfo;
    unsigned long (CUdfsVol::*checkVd)(tagVolStructDesc *, unsigned long, unsigned long, unsigned long *) =
        &CUdfsVol::CheckVD;
    unsigned long (CUdfsVol::*checkType)(tagVolStructDesc *, unsigned long) = &CUdfsVol::CheckVDType;
    unsigned long (CUdfsVol::*checkTag)(tagVolStructDesc *, unsigned long, unsigned long *) = &CUdfsVol::CheckVDTag;
    unsigned long (CUdfsVol::*vds)(tagExtentAd *) = &CUdfsVol::ParseVDSequence;
    unsigned long (CUdfsVol::*fsd)(tagLogicalVolDesc *) = &CUdfsVol::ParseFSDSequence;
    // Four pointers with the same right-hand side. Each resolves to a different GetPhysLoc through
    // its own type.
    unsigned long (CUdfsVol::*physExtent)(tagExtentAd *, unsigned long *, unsigned long *) = &CUdfsVol::GetPhysLoc;
    unsigned long (CUdfsVol::*physShort)(tagShortAd *, tagExtentAd **, unsigned long *, unsigned long *,
                                         tagLogicalVolDesc *, unsigned short) = &CUdfsVol::GetPhysLoc;
    unsigned long (CUdfsVol::*physLong)(tagLongAd *, tagExtentAd **, unsigned long *, unsigned long *,
                                        tagLogicalVolDesc *) = &CUdfsVol::GetPhysLoc;
    unsigned long (CUdfsVol::*physExt)(tagExtAd *, tagExtentAd **, unsigned long *, unsigned long *,
                                       tagLogicalVolDesc *) = &CUdfsVol::GetPhysLoc;
    unsigned long (CUdfsVol::*fileEntry)(tagLongAd *, tagFileEnt **, tagExtFileEnt **, tagLBA *) =
        &CUdfsVol::GetFileEntry;
    unsigned long (CUdfsVol::*lastDirect)(tagLongAd *, unsigned char **, unsigned long *, tagExtentAd **,
                                          unsigned long *, tagLBA *) = &CUdfsVol::GetLastDirectEntry;
    unsigned long (CUdfsVol::*dlen)(unsigned char *, unsigned long) = &CUdfsVol::GetDStringLength;
    long (CUdfsVol::*dcmp)(unsigned char *, unsigned short *, unsigned long) = &CUdfsVol::DStringCmp;
    unsigned long (CUdfsVol::*dconv)(unsigned char *, unsigned long, unsigned short **) = &CUdfsVol::DString2WideChar;
    unsigned long (CUdfsVol::*dconvBuf)(unsigned char *, unsigned long, unsigned short *, unsigned long) =
        &CUdfsVol::DString2WideChar;
    unsigned long (CUdfsVol::*separator)(unsigned short) = &CUdfsVol::SetSeparator;
    unsigned long (CUdfsVol::*threadSafe)(tagCDFS_UDF_THREADS_CALLBACK_TABLE *) = &CUdfsVol::SetThreadSafe;
    unsigned long (CUdfsVol::*lsSize)() = &CUdfsVol::GetLSSize;
    unsigned long (CUdfsVol::*uninit)() = &CUdfsVol::Uninit;
    unsigned long (CUdfsVol::*ftell)(unsigned long, unsigned long long *) = &CUdfsVol::FileTell;
    unsigned long (CUdfsVol::*fseek)(unsigned long, long long, long) = &CUdfsVol::FileSeek;
    unsigned long (CUdfsVol::*feof)(unsigned long, unsigned long *) = &CUdfsVol::FileFeof;
    unsigned long (CUdfsVol::*fstart)(unsigned long, unsigned long *) = &CUdfsVol::FileStart;
    unsigned long (CUdfsVol::*finfo)(unsigned long, tagUDFS_FILE_INFO *) = &CUdfsVol::FileInfo;
    unsigned long (CUdfsVol::*dpos)(unsigned long, unsigned long) = &CUdfsVol::DirSetPosition;
};

// Does for data and plain functions what MethodTable does for methods: it takes the address of
// symbols that the checks mostly do not call. The two casts on udfs_set_disc_structure_cache
// choose between its C and C++ forms. A new export without a call in the checks should be added
// here.
void *const kData[] = {g_Buffer32, &g_FuncTable, &g_pVolHandle, &g_LastSectorRead, &g_pUserCash,
                       &g_dwUserCashSize, &g_dwSegN, &g_dwLastAddr, ROOT_name, OSTA_CS0_Charspec,
                       OSTA_DomainID, &g_UdfsVol, &g_cdfs_udf_volume, &cdfsFileOps, &udfsFileOps,
                       (void *)&ut_memcmp, (void *)&ut_memset, (void *)&ut_memmove, (void *)&ut_memcpy,
                       (void *)&ut_strlen, (void *)&ut_strchr, (void *)&ut_wstrlen, (void *)&ut_wstrchr,
                       (void *)&ut_MSBwstr2str, (void *)&osSetWORD, (void *)&osSetDWORD,
                       (void *)&ut_ComputeCRC_ITU_T_V41, (void *)&ut_initFunctionTable, (void *)&ut_getMediaInfo,
                       (void *)&ut_malloc, (void *)&ut_free, (void *)&ut_readData, (void *)&readLBs,
                       (void *)&ut_initCash, (void *)&CDFS_FindPathTableEntry, (void *)&CDFS_FindPathTableEntryW,
                       (void *)&cdfs_fopenW, (void *)&cdfs_dopenW, (void *)&cdfs_dseek, (void *)&cdfs_feof,
                       (void *)&cdfs_ftell, (void *)&cdfs_enable_cash, (void *)&udfs_threadSafe,
                       (void *)&udfs_enable_cash, (void *)&udfs_set_separator,
                       (void *)(unsigned long (*)(unsigned char *, unsigned long, unsigned long)) &
                           udfs_set_disc_structure_cache,
                       (void *)(unsigned long (*)(CUdfsVol *, unsigned char *, unsigned long, unsigned long)) &
                           udfs_set_disc_structure_cache,
                       (void *)&udfs_fopen, (void *)&udfs_fclose, (void *)&udfs_fread, (void *)&udfs_fsize,
                       (void *)&udfs_ftell, (void *)&udfs_fseek, (void *)&udfs_feof,
                       (void *)&udfs_fgetstartlogicaladdress, (void *)&udfs_fstats, (void *)&udfs_dopen,
                       (void *)&udfs_dclose, (void *)&udfs_dread, (void *)&udfs_dseek, (void *)&udfs_threadSafe_ex,
                       (void *)&udfs_enable_cash_ex, (void *)&udfs_set_separator_ex, (void *)&udfs_fclose_ex,
                       (void *)&udfs_fsize_ex, (void *)&udfs_ftell_ex, (void *)&udfs_fseek_ex,
                       (void *)&udfs_feof_ex, (void *)&udfs_fgetstartlogicaladdress_ex, (void *)&udfs_fstats_ex,
                       (void *)&udfs_dclose_ex, (void *)&udfs_dseek_ex, (void *)&ZQcdfs_enable_cache,
                       (void *)&ZQcdfs_fopenW, (void *)&ZQcdfs_fsize, (void *)&ZQcdfs_ftell, (void *)&ZQcdfs_fseek,
                       (void *)&ZQcdfs_feof, (void *)&ZQcdfs_dopenW, (void *)&ZQcdfs_dseek,
                       (void *)&ZQcdfs_fops_ReadOp, (void *)&ZQcdfs_fops_WriteOp, (void *)&ZQcdfs_fops_SeekOp,
                       (void *)&ZQcdfs_fops_ZQCloseOp, (void *)&ZQudfs_enable_cache, (void *)&ZQudfs_set_separator,
                       (void *)&ZQudfs_set_disc_structure_cache, (void *)&ZQudfs_fsize, (void *)&ZQudfs_ftell,
                       (void *)&ZQudfs_fseek, (void *)&ZQudfs_feof, (void *)&ZQudfs_fgetstartlogicaladdress,
                       (void *)&ZQudfs_dseek, (void *)&ZQudfs_fops_ReadOp, (void *)&ZQudfs_fops_WriteOp,
                       (void *)&ZQudfs_fops_SeekOp, (void *)&ZQudfs_fops_ZQCloseOp, (void *)&CFDS_TO_ZQ_STATUS,
                       (void *)&udfs_mount, (void *)&udfs_umount};

// The drive and allocator for the direct mounts. The wrapper does not use this table; it gets
// HostOps, whose packet function has the extra user argument.
tagCDFS_UDF_CALLBACK_TABLE g_table = {packet, hostAlloc, hostFree};

// Reads a whole file through the given read function; returns the byte count.
unsigned long isoFile(const char *path, unsigned char *out, unsigned long max)
{
    void *f = 0;
    // ~0ul cannot be mistaken for a real count here, so the caller's comparison with the expected
    // size fails and reports the missing file.
    if (cdfs_fopen(path, &f) != 0)
        return ~0ul;
    unsigned long size = 0, n = 0;
    CHECK(cdfs_fsize(f, &size) == 0);
    CHECK(cdfs_fread(f, out, max, &n) == 0);
    // The read asks for max bytes, not for the file's size, so equality shows that the read stops
    // at the end of the file. The file must fit in the caller's buffer.
    CHECK(n == size);
    CHECK(cdfs_fclose(f) == 0);
    return n;
}

void checkIso(const unsigned char *expect, unsigned long size)
{
    CHECK(cdfs_mount(&g_table) == 0);
    CHECK(g_pVolHandle != 0);
    static unsigned char buf[8192];
    // Paths start with "/CDROM", which stands for the root of the disc in the lookups of both file
    // systems.
    CHECK(isoFile("/CDROM/A.TXT", buf, sizeof buf) == size);
    CHECK(memcmp(buf, expect, size) == 0);
    void *d = 0;
    CHECK(cdfs_dopen("/CDROM", &d) == 0);
    tagCDFS_DIR_ENTRY_INFO e;
    int entries = 0, sawA = 0;
    // Ends at the first nonzero status, so the end of the directory and an error look the same
    // here. The checks after the loop are what catch a listing that stopped early.
    while (cdfs_dread(d, &e) == 0) {
        ++entries;
        // The length is compared before the bytes, so a longer name that merely begins with
        // "A.TXT" does not match.
        unsigned long nameLen = osGetDWORD(e.raw + 20);
        if (nameLen == 5 && memcmp(e.raw + 29, "A.TXT", 5) == 0) {
            sawA = 1;
            CHECK(osGetDWORD(e.raw + 16) == size); // dwSize
            CHECK(osGetWORD(e.raw + 14) == 1);     // wVersion
        }
    }
    // The count is a lower bound because the image may hold further entries.
    CHECK(entries >= 3 && sawA);
    CHECK(cdfs_dclose(d) == 0);
    CHECK(cdfs_umount() == 0);
    CHECK(g_pVolHandle == 0);
}

// The file A.TXT found by discfs_cdfs_dread and opened by its entry: the
// entry record's fields at their offsets, and the handle read as any other.
void checkIsoEntries(const unsigned char *expect, unsigned long size)
{
    CHECK(cdfs_mount(&g_table) == 0);
    void *d = 0;
    CHECK(cdfs_dopen("/CDROM", &d) == 0);
    const unsigned char *dir = (const unsigned char *)d;
    // Looks inside the library's directory handle: the word at 20 points to its extent array and
    // the word at 8 is the directory's size in bytes. Reading a pointer from a 4-byte slot works
    // because the test is a 32-bit program.
    const unsigned char *dot = *(unsigned char *const *)(dir + 20); // pExtents
    tagCDFS_DIR_ENTRY_INFO e;
    tagDISCFS_CDFS_ENTRY place;
    unsigned long index = 0, opened = 0;
    while (discfs_cdfs_dread(d, &e, &place) == 0) {
        // The directory's sector is the sum of the first extent's first two words: 0 and 20 would
        // give 20.
        CHECK(osGetDWORD(place.raw + 0) == osGetDWORD(dot + 4) + osGetDWORD(dot + 0)); // dwDirectory
        // The increment sits before the continue below, so entries other than A.TXT are counted
        // too and the index must run 0, 1, 2 without gaps.
        CHECK(osGetDWORD(place.raw + 4) == index++);                                    // dwIndex
        CHECK(osGetDWORD(place.raw + 8) < osGetDWORD(dir + 8));                         // dwOffset, dwSize
        if (osGetDWORD(e.raw + 20) != 5 || memcmp(e.raw + 29, "A.TXT", 5) != 0)
            continue;
        CHECK(osGetDWORD(place.raw + 12) == 1);                                 // dwRecordCount
        CHECK(osGetDWORD(place.raw + 16) == size && osGetDWORD(place.raw + 20) == 0); // qwSize
        CHECK(osGetDWORD(place.raw + 24 + 8) == size);                          // first.dwDataLength
        void *f = 0;
        CHECK(discfs_cdfs_fopen_entry(d, &place, &f) == 0);
        static unsigned char buf[8192];
        unsigned long n = 0;
        CHECK(f && cdfs_fread(f, buf, sizeof buf, &n) == 0 && n == size && memcmp(buf, expect, size) == 0);
        CHECK(cdfs_fclose(f) == 0);
        ++opened;
    }
    CHECK(opened == 1);
    // Starts as a non-null pointer so that the next check proves the failing call really cleared
    // it.
    void *f = &f;
    CHECK(discfs_cdfs_fopen_entry(0, &place, &f) == 18 && f == 0);
    CHECK(cdfs_dclose(d) == 0);
    CHECK(cdfs_umount() == 0);
}

// A.TXT opened as a file of any size: the handle's fields at their offsets,
// 64-bit seeks and reads; the published functions refuse the handle. The
// bridge image is neither zisofs nor bootable.
void checkIsoBigFiles(const unsigned char *expect, unsigned long size)
{
    CHECK(cdfs_mount(&g_table) == 0);
    void *d = 0;
    CHECK(cdfs_dopen("/CDROM", &d) == 0);
    tagCDFS_DIR_ENTRY_INFO e;
    tagDISCFS_CDFS_ENTRY place;
    // Leaves place describing A.TXT when the loop stops. The read has to come first in the
    // condition, because e and place are filled by it.
    while (discfs_cdfs_dread(d, &e, &place) == 0 && (osGetDWORD(e.raw + 20) != 5 || memcmp(e.raw + 29, "A.TXT", 5)))
        ;
    void *f = 0;
    CHECK(discfs_cdfs_fopen64_entry(d, &place, &f) == 0 && f);
    const unsigned char *h = (const unsigned char *)f;
    CHECK(h[0] == 0x3A && h[2] == 7);                                            // bType, bNameLen ("A.TXT;1")
    CHECK(osGetDWORD(h + 8) == size && osGetDWORD(h + 12) == 0);                 // qwSize
    CHECK(osGetDWORD(h + 24) == 1 && *(void *const *)(h + 28) != 0);             // dwExtentCount, pExtents
    unsigned long long v = 1;
    unsigned long n = 0, eof = 1;
    CHECK(discfs_cdfs_fsize64(f, &v) == 0 && v == size);
    CHECK(discfs_cdfs_fseek64(f, 1, 0) == 0 && discfs_cdfs_ftell64(f, &v) == 0 && v == 1);
    static unsigned char buf[8192];
    // Reading starts at byte 1 after the seek above, so a 100-byte file must give 99 bytes equal
    // to the expected text from its second byte on.
    CHECK(discfs_cdfs_fread64(f, buf, sizeof buf, &n) == 0 && n == size - 1 && memcmp(buf, expect + 1, n) == 0);
    CHECK(discfs_cdfs_feof64(f, &eof) == 0 && eof == 1);
    // A position before the start is refused with 3, while going back by the full size from the
    // end lands on 0 and is accepted. The cast has to come before the minus: negating a 32-bit
    // unsigned 100 would give 4294967196, a seek far forward.
    CHECK(discfs_cdfs_fseek64(f, -1, 0) == 3 && discfs_cdfs_fseek64(f, -(long long)size, 2) == 0);
    tagDISCFS_ZISOFS z;
    unsigned long long at = 0;
    // A.TXT has no zisofs header, so both calls must answer 5. The block call receives the record
    // just as the refused header call left it.
    CHECK(discfs_cdfs_zisofs_header(f, size, 15, &z) == 5);
    CHECK(discfs_cdfs_zisofs_block(f, &z, 0, &at, &n) == 5);
    // The old functions must refuse the 64-bit handle without releasing it, since the next line
    // still closes it through its own family.
    CHECK(cdfs_fread(f, buf, 1, &n) == 8 && cdfs_fclose(f) == 8);
    CHECK(discfs_cdfs_fclose64(f) == 0);
    CHECK(cdfs_dclose(d) == 0);
    tagDISCFS_BOOT_CATALOG cat;
    tagDISCFS_BOOT_ENTRY boot[2];
    // With the disc mounted, 6 reports that there is no boot catalog. After the unmount the same
    // call must give 18 instead, so the two conditions stay distinguishable.
    CHECK(discfs_cdfs_boot_catalog(&cat, boot, 2) == 6);
    CHECK(cdfs_umount() == 0);
    CHECK(discfs_cdfs_boot_catalog(&cat, boot, 2) == 18);
}

// The Rock Ridge tree of the image (genisoimage -R): the SUSP record of the
// root, the Rock Ridge record of A.TXT at its offsets, and DIR opened by its
// entry and listed.
void checkIsoRockRidge(unsigned long size)
{
    CHECK(cdfs_mount(&g_table) == 0);
    tagDISCFS_CDFS_SUSP susp;
    // Must come before the listing, which needs this record to interpret the System Use data of
    // the entries.
    CHECK(discfs_cdfs_susp(0, &susp) == 0);
    CHECK(susp.raw[0] == 1 && susp.raw[2] == 1 && susp.raw[3] == 1); // bPresent, bRockRidge, bRrVersion
    CHECK(osGetDWORD(susp.raw + 4) >= 1);                            // dwErCount
    CHECK(susp.raw[12] == 10 && memcmp(susp.raw + 13, "RRIP_1991A", 10) == 0); // bErIdLength, abErId
    void *d = 0;
    CHECK(cdfs_dopen("/CDROM", &d) == 0);
    tagCDFS_DIR_ENTRY_INFO e;
    tagDISCFS_CDFS_ENTRY place;
    // Static because the record is 4544 bytes, which keeps it off the stack.
    static tagDISCFS_CDFS_RR rr;
    int sawA = 0, listed = 0;
    while (discfs_cdfs_dread_rr(d, &e, &place, &susp, &rr) == 0) {
        // The name compared here comes from the Rock Ridge record and not from the ISO 9660 entry
        // in e.
        const unsigned long nameLen = osGetDWORD(rr.raw + 184); // dwNameLen
        if (nameLen == 5 && memcmp(rr.raw + 188, "A.TXT", 5) == 0) {
            sawA = 1;
            // Tests bits 0 and 3 together while allowing others: 0x89 & 0x09 is 0x09 and passes,
            // whereas 0x81 gives 0x01 and fails.
            CHECK((osGetDWORD(rr.raw + 0) & 0x09) == 0x09);            // dwFields: PX, NM
            // The mask keeps the file-type bits and drops the permissions, so mode 0100644 becomes
            // 0100000.
            CHECK((osGetDWORD(rr.raw + 4) & 0170000) == 0100000);      // dwMode: a regular file
            CHECK(rr.raw[40 + 16 + 13] == 1);                          // aTimes[1].bRecorded
            CHECK(osGetDWORD(rr.raw + 444) == 0);                      // dwLinkLen
            CHECK(osGetDWORD(place.raw + 16) == size);                 // qwSize
        }
        if (nameLen == 3 && memcmp(rr.raw + 188, "DIR", 3) == 0) {
            void *sub = 0;
            CHECK(discfs_cdfs_dopen_entry(d, &place, &susp, &sub) == 0 && sub != 0);
            // Reuses e, which is harmless because the outer loop refills it and this pass does not
            // read it again. The parent directory d stays open and keeps its position while sub is
            // listed.
            while (sub && cdfs_dread(sub, &e) == 0)
                ++listed;
            CHECK(sub && cdfs_dclose(sub) == 0);
        }
    }
    // An ISO 9660 directory begins with records for itself and its parent, so DIR with one file
    // lists three entries.
    CHECK(sawA && listed == 3);
    void *none = &none;
    CHECK(discfs_cdfs_dopen_entry(0, &place, &susp, &none) == 18 && none == 0);
    CHECK(cdfs_dclose(d) == 0);
    CHECK(cdfs_umount() == 0);
}

void checkUdfMethods(const unsigned char *expect, unsigned long size)
{
    // The classes used as a host may: created with new, bound, mounted.
    CUdfsHelper *helper = new CUdfsHelper(&g_table);
    // The volume refers to the helper and does not copy it, as the pointer check below shows, so
    // the helper must outlive the volume.
    CUdfsVol *vol = new CUdfsVol(helper);
    CHECK(vol->Initialized() == 0);
    CHECK(vol->Init() == 0);
    CHECK(vol->Initialized() == 1);
    // The object's first word must be the helper's address. It is compared as a number, which
    // needs pointers and unsigned long to have the same size.
    CHECK(osGetDWORD(vol->raw + 0) == (unsigned long)helper); // m_pHelper at 0
    CHECK(osGetDWORD(vol->raw + 40) == 2048);                 // m_dwBlockSize at 40
    unsigned short path[32];
    wide("/CDROM/A.TXT", path);
    unsigned long h = 0, n = 0;
    CHECK(vol->FileOpen(path, &h) == 0);
    unsigned long long sz = 0;
    CHECK(vol->FileSize(h, &sz) == 0 && sz == size);
    static unsigned char buf[8192];
    CHECK(vol->FileRead(h, buf, sizeof buf, &n) == 0 && n == size);
    CHECK(memcmp(buf, expect, size) == 0);
    CHECK(vol->FileClose(h) == 0);
    wide("/CDROM", path);
    unsigned long d = 0;
    CHECK(vol->DirOpen(path, &d) == 0);
    tagUDFS_DIR_ENTRY_INFO e;
    int entries = 0;
    while (vol->DirRead(d, &e) == 0)
        ++entries;
    CHECK(entries >= 3);
    CHECK(vol->DirClose(d) == 0);
    // Unmounts before the object is destroyed, and only after the file and the directory have been
    // closed.
    CHECK(vol->Uninit() == 0);
    // The volume goes first, because it still holds the helper's address.
    delete vol;
    delete helper;
}

void checkUdfFamilies(const unsigned char *expect, unsigned long size)
{
    unsigned short path[32];
    wide("/CDROM/A.TXT", path);
    static unsigned char buf[8192];
    unsigned long h = 0, n = 0;

    // First the global family, where the library keeps the volume in g_UdfsVol; then the same work
    // on a volume of the caller's own.
    CHECK(udfs_mount(&g_table) == 0);
    CHECK(g_UdfsVol != 0);
    CHECK(udfs_fopen(path, &h) == 0);
    CHECK(udfs_fread(h, buf, sizeof buf, &n) == 0 && n == size && memcmp(buf, expect, size) == 0);
    CHECK(udfs_fclose(h) == 0);
    CHECK(udfs_umount() == 0);

    CUdfsVol *vol = udfs_create_vol();
    CHECK(vol != 0);
    CHECK(udfs_mount_ex(vol, &g_table) == 0);
    // Four arguments select the C++ overload. It passes no buffer and zero bytes with a last
    // argument of 24, and the reads that follow must still deliver the same data.
    CHECK(udfs_set_disc_structure_cache(vol, 0, 0, 24) == 0);
    CHECK(udfs_fopen_ex(vol, path, &h) == 0);
    CHECK(udfs_fread_ex(vol, h, buf, sizeof buf, &n) == 0 && n == size && memcmp(buf, expect, size) == 0);
    CHECK(udfs_fclose_ex(vol, h) == 0);
    // Reuses the path buffer. The closing zero that wide writes makes the rest of the longer old
    // path irrelevant.
    wide("/CDROM", path);
    unsigned long d = 0;
    CHECK(udfs_dopen_ex(vol, path, &d) == 0);
    tagUDFS_DIR_ENTRY_INFO e;
    CHECK(udfs_dread_ex(vol, d, &e) == 0);
    CHECK(udfs_dclose_ex(vol, d) == 0);
    CHECK(udfs_umount_ex(vol) == 0);
    udfs_delete_vol(vol);
}

// The extension on both UDF families: the root is listed until A.TXT (by its
// delivered name), which is then opened by its entry and read whole.
bool isName(const tagUDFS_DIR_ENTRY_INFO &e, const char *name)
{
    // Holds names of up to 31 characters plus the closing zero, enough for the short names
    // compared here.
    unsigned short want[32];
    wide(name, want);
    unsigned long nameLen = 0;
    memcpy(&nameLen, e.raw + 48, 4);
    // The stored length counts bytes, not characters: "A.TXT" has 5 characters, so 10 is expected,
    // and the same 10 bytes are then compared.
    return nameLen == 2 * strlen(name) && memcmp(e.raw + 56, want, nameLen) == 0;
}

void checkUdfEntries(const unsigned char *expect, unsigned long size)
{
    CHECK(sizeof(tagDISCFS_UDFS_ENTRY) == 284);
    unsigned short path[32];
    wide("/CDROM", path);
    static unsigned char buf[8192];
    unsigned long d = 0, h = 0, n = 0;
    tagUDFS_DIR_ENTRY_INFO e;
    tagDISCFS_UDFS_ENTRY entry;

    CUdfsVol *vol = udfs_create_vol();
    CHECK(udfs_mount_ex(vol, &g_table) == 0);
    CHECK(udfs_dopen_ex(vol, path, &d) == 0);
    unsigned long long index = 0;
    // index grows only for entries that do not match, so it ends as the zero-based position of
    // A.TXT: if that is the third entry, both index and qwIndex are 2.
    while (discfs_udfs_dread_ex(vol, d, &e, &entry) == 0 && !isName(e, "A.TXT"))
        ++index;
    // The name is tested again because the loop also ends when the directory runs out.
    CHECK(isName(e, "A.TXT") && entry.qwIndex == index && entry.bCharacteristics == 0 && entry.bIdLength > 0);
    CHECK(discfs_udfs_fopen_entry_ex(vol, &entry, &h) == 0);
    CHECK(udfs_fread_ex(vol, h, buf, sizeof buf, &n) == 0 && n == size && memcmp(buf, expect, size) == 0);
    CHECK(udfs_fclose_ex(vol, h) == 0);
    // A file's entry cannot be opened as a directory: status 6, and the handle is set to 0. The
    // successful open earlier left h nonzero, so this shows the clearing.
    CHECK(discfs_udfs_dopen_entry_ex(vol, &entry, &h) == 6 && h == 0);
    // DIR, opened by its entry, holds B.TXT.
    CHECK(udfs_dseek_ex(vol, d, 0) == 0);
    // After the rewind above, this walks the directory from its start, so DIR is found whether it
    // comes before or after A.TXT.
    while (discfs_udfs_dread_ex(vol, d, &e, &entry) == 0 && !isName(e, "DIR")) {
    }
    unsigned long sub = 0;
    CHECK(isName(e, "DIR") && discfs_udfs_dopen_entry_ex(vol, &entry, &sub) == 0 && sub != 0);
    while (udfs_dread_ex(vol, sub, &e) == 0 && !isName(e, "B.TXT")) {
    }
    CHECK(isName(e, "B.TXT") && udfs_dclose_ex(vol, sub) == 0);
    // Zero is not a valid directory handle. The status is 4, and the entry's length is cleared so
    // that old identifier bytes are not taken for a result.
    CHECK(discfs_udfs_dread_ex(vol, 0, &e, &entry) == 4 && entry.bIdLength == 0);
    CHECK(udfs_dclose_ex(vol, d) == 0);
    CHECK(udfs_umount_ex(vol) == 0);
    // The volume object still exists here but is no longer mounted, so the call must answer 18. It
    // has to stay ahead of udfs_delete_vol, which ends the object's life.
    CHECK(discfs_udfs_fopen_entry_ex(vol, &entry, &h) == 18);
    udfs_delete_vol(vol);

    CHECK(udfs_mount(&g_table) == 0);
    CHECK(udfs_dopen(path, &d) == 0);
    while (discfs_udfs_dread(d, &e, &entry) == 0 && !isName(e, "A.TXT")) {
    }
    CHECK(discfs_udfs_fopen_entry(&entry, &h) == 0);
    CHECK(udfs_fread(h, buf, sizeof buf, &n) == 0 && n == size && memcmp(buf, expect, size) == 0);
    CHECK(udfs_fclose(h) == 0);
    CHECK(udfs_dclose(d) == 0);
    CHECK(udfs_umount() == 0);
    // After the unmount even the formerly good handle d gives 18: the missing mount is reported
    // before the handle is judged.
    CHECK(discfs_udfs_fopen_entry(&entry, &h) == 18 && discfs_udfs_dread(d, &e, &entry) == 18);
    CHECK(discfs_udfs_dopen_entry(&entry, &h) == 18);
}

void checkWrapper(const unsigned char *expect, unsigned long size)
{
    // The fourth word, 7, is an arbitrary value that the wrapper just stores in its host record.
    HostOps ops = {hostPacket, hostAlloc, hostFree, 7};
    void *record = 0;
    static unsigned char buf[8192];
    // The user word has to match the one hostPacket tests. Mounting reads the disc, so success
    // already shows that it is passed along.
    CHECK(ZQcdfs_mount(&ops, &record, 0xABCD) == 6);
    CHECK(record != 0 && g_cdfs_udf_volume == record);
    void *f = 0;
    CHECK(ZQcdfs_fopen("/CDROM/A.TXT", &f) == 6);
    void *stream[1] = {f};
    // The result is the number of bytes read, not the wrapper's success value 6.
    CHECK(pcdfsFileOps->read(stream, buf, sizeof buf) == (long)size);
    CHECK(memcmp(buf, expect, size) == 0);
    CHECK(pcdfsFileOps->write(stream, buf, 1) == 11);
    // Closing through the table returns 0 and also releases the file, so ZQcdfs_fclose must not
    // follow.
    CHECK(pcdfsFileOps->close(stream) == 0);
    void *d = 0;
    tagCDFS_DIR_ENTRY_INFO ce;
    CHECK(ZQcdfs_dopen("/CDROM", &d) == 6);
    CHECK(ZQcdfs_dread(d, &ce) == 6);
    CHECK(ZQcdfs_dclose(d) == 6);
    // The unmount releases the record, so the pointer must not be used again until the next mount
    // stores a new one.
    CHECK(ZQcdfs_umount(record) == 6);

    // The ISO 9660 mount has to be gone by now, because the wrapper holds one mount at a time for
    // both file systems.
    CHECK(ZQudfs_mount(&ops, &record, 0xABCD) == 6);
    unsigned short path[32];
    wide("/CDROM/A.TXT", path);
    unsigned long h = 0;
    CHECK(ZQudfs_fopen(path, &h) == 6);
    // UDF handles are numbers, so the stream is an array of unsigned long here; the first 32-bit
    // word is what counts in both cases.
    unsigned long ustream[1] = {h};
    CHECK(pudfsFileOps->read(ustream, buf, sizeof buf) == (long)size);
    CHECK(memcmp(buf, expect, size) == 0);
    CHECK(pudfsFileOps->close(ustream) == 0);
    wide("/CDROM", path);
    unsigned long ud = 0;
    tagUDFS_DIR_ENTRY_INFO ue;
    CHECK(ZQudfs_dopen(path, &ud) == 6);
    CHECK(ZQudfs_dread(ud, &ue) == 6);
    CHECK(ZQudfs_dclose(ud) == 6);
    CHECK(ZQudfs_umount(record) == 6);
    CHECK(g_cdfs_udf_volume == 0);
}

} // namespace

// Usage: abi_conformance IMAGE EXPECTED_A_TXT
int main(int argc, char **argv)
{
    // Exit code 2 means that the test could not run, because of bad arguments or files that cannot
    // be opened; 1 means failed checks and 0 success.
    if (argc != 3) {
        fprintf(stderr, "usage: %s IMAGE EXPECTED_FILE\n", argv[0]);
        return 2;
    }
    g_fd = open(argv[1], O_RDONLY);
    int ef = open(argv[2], O_RDONLY);
    struct stat st;
    if (g_fd < 0 || ef < 0 || fstat(g_fd, &st) != 0)
        return 2;
    // Counts whole sectors and drops a trailing partial one: 700416 bytes give 342 sectors.
    g_sectors = (unsigned long)(st.st_size / 2048);
    static unsigned char expect[8192];
    // The expected file must fit in 8192 bytes, the size of the buffers that the checks read into.
    // A longer one would be cut here, and the size comparisons would then fail.
    const long size = read(ef, expect, sizeof expect);
    MethodTable methods;
    (void)methods;
    (void)kData;
    // The fixed offsets in the checks assume 4-byte pointers, so a 64-bit build is reported here
    // before they are used.
    CHECK(sizeof(void *) == 4);
    {
        // Lives in its own block so that the library's destructor also runs on a volume that was
        // never bound or initialised.
        CUdfsVol unbound;
        CHECK(unbound.Initialized() == 0);
        CHECK(unbound.Init() == 18); // no device bound
    }

    // Each check mounts and unmounts for itself and leaves nothing mounted, which the next one
    // depends on because the global families share one mount.
    checkIso(expect, (unsigned long)size);
    checkIsoEntries(expect, (unsigned long)size);
    checkIsoBigFiles(expect, (unsigned long)size);
    checkIsoRockRidge((unsigned long)size);
    checkUdfMethods(expect, (unsigned long)size);
    checkUdfFamilies(expect, (unsigned long)size);
    checkWrapper(expect, (unsigned long)size);
    checkUdfEntries(expect, (unsigned long)size);
    printf("abi conformance: %s (%d failed checks)\n", failures ? "FAILED" : "ok", failures);
    return failures ? 1 : 0;
}
