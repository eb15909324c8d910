// The platform wrapper: status translation, wrapper mounts with a host record
// and packet-command adapters, entry-record copies, and the stream tables.
#include <discfs/zq.h>

#include <stddef.h>

extern "C" {
// The one record both packet adapters read, set by a wrapper mount of either file system. A later
// mount of the other kind replaces it, so commands from both sides then go to the newest host
// record.
tagZQ_HOST_RECORD *g_cdfs_udf_volume;
}

namespace {

// The packet command of the current wrapper mount: the command handle reduced
// to 8 bits and the host's user data as the fifth argument. Once no wrapper
// mount is current (after an unmount, or a mount of the other file system
// that failed), the host is no longer reached and the command fails, so the
// library reports a read failure instead of taking stale buffer bytes as data.
int hostPacketAdapter(int handle, const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    // Only the low byte reaches the host: a handle of 0x1234 arrives as 0x34.
    handle &= 0xFF;
    tagZQ_HOST_RECORD *record = g_cdfs_udf_volume;
    // The host's own function is checked here because the library cannot do it: its table holds
    // the adapter, which is never null. A host without a packet command therefore shows up as
    // failed commands during the mount, not as a refused table.
    if (!record || !record->pfnPacketCommand)
        return -1;
    return record->pfnPacketCommand(handle, cdb, buffer, length, record->dwUserData);
}

int cdfsPacketAdapter(int handle, const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    return hostPacketAdapter(handle, cdb, buffer, length);
}

int udfsPacketAdapter(int handle, const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    return hostPacketAdapter(handle, cdb, buffer, length);
}

using FileSystemMount = unsigned long (*)(tagCDFS_UDF_CALLBACK_TABLE *);
using FileSystemUmount = unsigned long (*)();

// Builds the host record, publishes it and runs the given mount on the table inside it.
// ZQ_NULL_ARGUMENT and a failed allocation both return before the global or the library is
// touched, so an earlier mount stays current. The host's values are copied out of ops, and no
// pointer to ops itself is kept in the record.
long wrapperMount(tagZQ_HOST_OPERATIONS *ops, tagZQ_HOST_RECORD **record, unsigned long userData,
                  PFN_CDFS_UDF_PACKET_COMMAND adapter, FileSystemMount mount)
{
    // The record is allocated before the file system looks at the table, so a
    // missing allocation word or record variable is refused here.
    if (!ops || !ops->pfnMalloc || !record)
        return ZQ_NULL_ARGUMENT;
    tagZQ_HOST_RECORD *r = static_cast<tagZQ_HOST_RECORD *>(ops->pfnMalloc(sizeof(tagZQ_HOST_RECORD)));
    *record = r;
    if (!r)
        return ZQ_FAILURE;
    // Must come before mount(): the adapter finds the host through this global, so each command
    // sent while mounting would otherwise fail or go to the previous record's host.
    g_cdfs_udf_volume = r;
    r->dwUserData = userData;
    r->pfnPacketCommand = ops->pfnPacketCommand;
    r->pfnFree = ops->pfnFree;
    r->dwHostWord = ops->dwHostWord;
    // The library calls with four arguments and the host expects its user data as a fifth, so the
    // table gets the adapter while the host's function stays in the record.
    r->Callbacks.pfnPacketCommand = adapter;
    r->Callbacks.pfnMalloc = ops->pfnMalloc;
    r->Callbacks.pfnFree = ops->pfnFree;
    const unsigned long status = mount(&r->Callbacks);
    if (status != DFS_OK) {
        // A host table without a free function gets this far, since only the allocation function
        // was checked above. udfs_mount refuses such a table, and the test keeps this path from
        // calling through null.
        if (r->pfnFree)
            r->pfnFree(r);
        *record = nullptr;
        // The record that was current before this call is not put back, so after a failed mount
        // the adapter answers -1 until another wrapper mount succeeds.
        g_cdfs_udf_volume = nullptr;
    }
    return CFDS_TO_ZQ_STATUS(status);
}

// A null record, or one without a free function, only skips the release; the file system is
// unmounted all the same.
long wrapperUmount(tagZQ_HOST_RECORD *record, FileSystemUmount umount)
{
    if (record && record->pfnFree)
        record->pfnFree(record);
    // Cleared ahead of umount(), so a command sent while unmounting gets -1 from the adapter and
    // does not go through a record that has just been released.
    g_cdfs_udf_volume = nullptr;
    return CFDS_TO_ZQ_STATUS(umount());
}

unsigned long cdfsUmount() { return cdfs_umount(); }
unsigned long udfsUmount() { return udfs_umount(); }

// The stream seek offset: a signed 64-bit value, low word first. The library
// seeks take 32 bits, so offsets outside the signed 32-bit range are refused
// rather than passed on truncated to a position the caller did not ask for.
bool seekOffset(const long long *offset, long origin, unsigned long *low)
{
    // Origins 0 to 2 are the accepted ones; a bad origin, a null offset and an offset out of range
    // all give the same false.
    if (origin < 0 || origin > 2 || !offset)
        return false;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(offset);
    const unsigned long lo = osGetDWORD(b);
    const long hi = static_cast<long>(osGetDWORD(b + 4));
    // The high word is shifted as unsigned, since left-shifting a negative value is a problem in
    // older C++. For -2048 the words are 0xFFFFF800 and 0xFFFFFFFF, which join to -2048 again and
    // pass. For 2147483648 the high word is 0 and the value is one above the limit, so it is
    // refused.
    const long long value = static_cast<long long>((static_cast<unsigned long long>(hi) << 32) | lo);
    if (value > 0x7FFFFFFFll || value < -0x80000000ll)
        return false;
    *low = lo;
    return true;
}

// A read returns a signed count: one call delivers at most 0x7FFFFFFF bytes.
unsigned long readLength(unsigned long length) { return length > 0x7FFFFFFFul ? 0x7FFFFFFFul : length; }

// A stream is a pointer to memory whose first 32 bits hold the open handle: a tagCDFS_FILE pointer
// on the ISO 9660 side, a plain number on the UDF side. The stream itself must not be null, as it
// is read unchecked.
unsigned long streamHandle(void *stream) { return osGetDWORD(stream); }

} // namespace

extern "C" {

// Folds every library status but DFS_OK into ZQ_FAILURE. Outcomes such as the end of a UDF file
// (9) or of a directory (1) cannot be told from a read error by callers of the wrapper.
long CFDS_TO_ZQ_STATUS(unsigned long status) { return status == DFS_OK ? ZQ_SUCCESS : ZQ_FAILURE; }

// ---- ISO 9660 ----

long ZQcdfs_mount(tagZQ_HOST_OPERATIONS *ops, tagZQ_HOST_RECORD **record, unsigned long userData)
{
    return wrapperMount(ops, record, userData, cdfsPacketAdapter, cdfs_mount);
}

long ZQcdfs_umount(tagZQ_HOST_RECORD *record) { return wrapperUmount(record, cdfsUmount); }

long ZQcdfs_enable_cache(unsigned char *cache, unsigned long bytes, unsigned long segments)
{
    return CFDS_TO_ZQ_STATUS(cdfs_enable_cash(cache, bytes, segments));
}

long ZQcdfs_fopen(const char *path, tagCDFS_FILE **handle) { return CFDS_TO_ZQ_STATUS(cdfs_fopen(path, handle)); }

long ZQcdfs_fopenW(const unsigned short *path, tagCDFS_FILE **handle)
{
    return CFDS_TO_ZQ_STATUS(cdfs_fopenW(path, handle));
}

long ZQcdfs_fclose(tagCDFS_FILE *file) { return CFDS_TO_ZQ_STATUS(cdfs_fclose(file)); }

long ZQcdfs_fread(tagCDFS_FILE *file, unsigned char *buffer, unsigned long length, unsigned long *bytesRead)
{
    return CFDS_TO_ZQ_STATUS(cdfs_fread(file, buffer, length, bytesRead));
}

long ZQcdfs_fsize(tagCDFS_FILE *file, unsigned long *size) { return CFDS_TO_ZQ_STATUS(cdfs_fsize(file, size)); }

long ZQcdfs_ftell(tagCDFS_FILE *file, unsigned long *pos) { return CFDS_TO_ZQ_STATUS(cdfs_ftell(file, pos)); }

long ZQcdfs_fseek(tagCDFS_FILE *file, unsigned long offset, unsigned long whence)
{
    return CFDS_TO_ZQ_STATUS(cdfs_fseek(file, offset, whence));
}

long ZQcdfs_feof(tagCDFS_FILE *file, unsigned long *eof) { return CFDS_TO_ZQ_STATUS(cdfs_feof(file, eof)); }

long ZQcdfs_dopen(const char *path, tagCDFS_DIR **handle) { return CFDS_TO_ZQ_STATUS(cdfs_dopen(path, handle)); }

long ZQcdfs_dopenW(const unsigned short *path, tagCDFS_DIR **handle)
{
    return CFDS_TO_ZQ_STATUS(cdfs_dopenW(path, handle));
}

long ZQcdfs_dclose(tagCDFS_DIR *dir) { return CFDS_TO_ZQ_STATUS(cdfs_dclose(dir)); }

long ZQcdfs_dseek(tagCDFS_DIR *dir, unsigned long index) { return CFDS_TO_ZQ_STATUS(cdfs_dseek(dir, index)); }

long ZQcdfs_dread(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *entry)
{
    // Tested here because the record is written even when the read fails.
    if (!entry)
        return ZQ_NULL_ARGUMENT;
    tagCDFS_DIR_ENTRY_INFO own;
    const unsigned long status = cdfs_dread(dir, &own);
    // Field by field, whatever the status: the caller sees what the read left.
    ZQMemset(entry, 0, sizeof *entry);
    entry->wYear = own.wYear;
    entry->bDay = own.bDay;
    entry->bMonth = own.bMonth;
    entry->bHour = own.bHour;
    entry->bMinute = own.bMinute;
    entry->bSecond = own.bSecond;
    entry->bGmtOffset = own.bGmtOffset;
    entry->wOwner = own.wOwner;
    entry->wGroup = own.wGroup;
    entry->wPermissions = own.wPermissions;
    entry->wVersion = own.wVersion;
    entry->dwSize = own.dwSize;
    entry->dwNameLen = own.dwNameLen;
    entry->dwDirNameLen = own.dwDirNameLen;
    entry->bWide = own.bWide;
    // The whole array is copied, not just dwNameLen bytes, so whatever follows the name comes
    // along too.
    ZQMemcpy(entry->abName, own.abName, sizeof entry->abName);
    ZQMemcpy(entry->abDirName, own.abDirName, sizeof entry->abDirName);
    entry->bAttributes = own.bAttributes;
    return CFDS_TO_ZQ_STATUS(status);
}

long ZQcdfs_fops_ReadOp(void *stream, unsigned char *buffer, unsigned long length)
{
    unsigned long count = 0;
    tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(streamHandle(stream));
    // The cap keeps count within a positive long, so a delivered count cannot be mistaken for the
    // -1 of a failure. A request for 0x90000000 bytes asks the library for 0x7FFFFFFF, and the
    // caller has to read on for the rest. On failure count is dropped, even if some bytes were
    // delivered.
    if (ZQcdfs_fread(file, buffer, readLength(length), &count) != ZQ_SUCCESS)
        return -1;
    return static_cast<long>(count);
}

long ZQcdfs_fops_WriteOp(void *, unsigned char *, unsigned long) { return ZQ_NOT_SUPPORTED; }

// Tells two failures apart: ZQ_OUT_OF_RANGE for arguments refused before the library is called, -1
// for a seek the library rejects. The new position is not stored back into *offset.
long ZQcdfs_fops_SeekOp(void *stream, long long *offset, long origin)
{
    unsigned long low;
    if (!seekOffset(offset, origin, &low))
        return ZQ_OUT_OF_RANGE;
    tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(streamHandle(stream));
    // The low word goes on as unsigned, so a move of -2048 reaches cdfs_fseek as 0xFFFFF800.
    return ZQcdfs_fseek(file, low, static_cast<unsigned long>(origin)) == ZQ_SUCCESS ? 0 : -1;
}

// Closes the handle but leaves its value in the stream, so the stream must not be used again until
// a new handle is stored there.
long ZQcdfs_fops_ZQCloseOp(void *stream)
{
    tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(streamHandle(stream));
    return ZQcdfs_fclose(file) == ZQ_SUCCESS ? 0 : -1;
}

// ---- UDF ----

long ZQudfs_mount(tagZQ_HOST_OPERATIONS *ops, tagZQ_HOST_RECORD **record, unsigned long userData)
{
    return wrapperMount(ops, record, userData, udfsPacketAdapter, udfs_mount);
}

long ZQudfs_umount(tagZQ_HOST_RECORD *record) { return wrapperUmount(record, udfsUmount); }

long ZQudfs_enable_cache(unsigned char *buffer, unsigned long bytes, unsigned long count)
{
    // udfs_enable_cash first refuses a buffer smaller than count blocks, then returns the helper's
    // answer. With 2048-byte blocks and a count of 4, a buffer under 8192 bytes fails.
    return CFDS_TO_ZQ_STATUS(udfs_enable_cash(buffer, bytes, count));
}

long ZQudfs_set_separator(unsigned short separator) { return CFDS_TO_ZQ_STATUS(udfs_set_separator(separator)); }

long ZQudfs_set_disc_structure_cache(unsigned char *buffer, unsigned long bytes, unsigned long readAhead)
{
    // Three arguments select the overload for the implicit volume; the one taking a CUdfsVol is
    // not reached from this wrapper.
    return CFDS_TO_ZQ_STATUS(udfs_set_disc_structure_cache(buffer, bytes, readAhead));
}

long ZQudfs_fopen(unsigned short *path, unsigned long *handle) { return CFDS_TO_ZQ_STATUS(udfs_fopen(path, handle)); }

long ZQudfs_fclose(unsigned long handle) { return CFDS_TO_ZQ_STATUS(udfs_fclose(handle)); }

long ZQudfs_fread(unsigned long handle, unsigned char *buffer, unsigned long length, unsigned long *bytesRead)
{
    return CFDS_TO_ZQ_STATUS(udfs_fread(handle, buffer, length, bytesRead));
}

long ZQudfs_fsize(unsigned long handle, unsigned long long *size) { return CFDS_TO_ZQ_STATUS(udfs_fsize(handle, size)); }

long ZQudfs_ftell(unsigned long handle, unsigned long long *pos) { return CFDS_TO_ZQ_STATUS(udfs_ftell(handle, pos)); }

long ZQudfs_fseek(unsigned long handle, long long offset, long origin)
{
    return CFDS_TO_ZQ_STATUS(udfs_fseek(handle, offset, origin));
}

long ZQudfs_feof(unsigned long handle, unsigned long *eof) { return CFDS_TO_ZQ_STATUS(udfs_feof(handle, eof)); }

long ZQudfs_fgetstartlogicaladdress(unsigned long handle, unsigned long *sector)
{
    return CFDS_TO_ZQ_STATUS(udfs_fgetstartlogicaladdress(handle, sector));
}

// udfs_dopen stores 0 in a non-null handle before it looks for a volume, so with nothing mounted
// the caller finds 0 there and no stale handle.
long ZQudfs_dopen(unsigned short *path, unsigned long *handle) { return CFDS_TO_ZQ_STATUS(udfs_dopen(path, handle)); }

long ZQudfs_dclose(unsigned long handle) { return CFDS_TO_ZQ_STATUS(udfs_dclose(handle)); }

long ZQudfs_dseek(unsigned long handle, unsigned long index) { return CFDS_TO_ZQ_STATUS(udfs_dseek(handle, index)); }

long ZQudfs_dread(unsigned long handle, tagUDFS_DIR_ENTRY_INFO *entry)
{
    if (!entry)
        return ZQ_NULL_ARGUMENT;
    tagUDFS_DIR_ENTRY_INFO own;
    // udfs_dread zeroes its record before anything else, so own holds defined values even with
    // nothing mounted, and the copy below may run before the status is looked at.
    const unsigned long status = udfs_dread(handle, &own);
    // Every field with its own width; the layout's zero bytes stay zero.
    ZQMemset(entry, 0, sizeof *entry);
    entry->bModType = own.bModType;
    entry->sModTimeZone = own.sModTimeZone;
    entry->wModYear = own.wModYear;
    entry->bModMonth = own.bModMonth;
    entry->bModDay = own.bModDay;
    entry->bModHour = own.bModHour;
    entry->bModMinute = own.bModMinute;
    entry->bModSecond = own.bModSecond;
    entry->bAccType = own.bAccType;
    entry->sAccTimeZone = own.sAccTimeZone;
    entry->wAccYear = own.wAccYear;
    entry->bAccMonth = own.bAccMonth;
    entry->bAccDay = own.bAccDay;
    entry->bAccHour = own.bAccHour;
    entry->bAccMinute = own.bAccMinute;
    entry->bAccSecond = own.bAccSecond;
    entry->dwUid = own.dwUid;
    entry->dwGid = own.dwGid;
    entry->dwPermissions = own.dwPermissions;
    entry->qwSize = own.qwSize;
    entry->dwNameLen = own.dwNameLen;
    entry->dwDirNameLen = own.dwDirNameLen;
    ZQMemcpy(entry->abName, own.abName, sizeof entry->abName);
    ZQMemcpy(entry->abDirName, own.abDirName, sizeof entry->abDirName);
    entry->wFileVersion = own.wFileVersion;
    entry->bDirectory = own.bDirectory;
    return CFDS_TO_ZQ_STATUS(status);
}

long ZQudfs_fops_ReadOp(void *stream, unsigned char *buffer, unsigned long length)
{
    unsigned long count = 0;
    // Same contract as the ISO 9660 read: a capped length, the byte count on success and -1 for
    // any other status, the end-of-file one included.
    if (ZQudfs_fread(streamHandle(stream), buffer, readLength(length), &count) != ZQ_SUCCESS)
        return -1;
    return static_cast<long>(count);
}

long ZQudfs_fops_WriteOp(void *, unsigned char *, unsigned long) { return ZQ_NOT_SUPPORTED; }

long ZQudfs_fops_SeekOp(void *stream, long long *offset, long origin)
{
    unsigned long low;
    if (!seekOffset(offset, origin, &low))
        return ZQ_OUT_OF_RANGE;
    // udfs_fseek takes 64 bits, so the sign has to be restored: passed on unsigned, 0xFFFFF800
    // would mean 4294965248 forward where the caller asked for 2048 back.
    const long long signedOffset = static_cast<long>(low); // the low word sign-extended
    return ZQudfs_fseek(streamHandle(stream), signedOffset, origin) == ZQ_SUCCESS ? 0 : -1;
}

long ZQudfs_fops_ZQCloseOp(void *stream) { return ZQudfs_fclose(streamHandle(stream)) == ZQ_SUCCESS ? 0 : -1; }

// Filled by position in the order read, write, seek, close, which has to match the member order of
// tagZQ_FILE_OPS. The write slot holds a real function that refuses, so a host can call through it
// without a null test.
tagZQ_FILE_OPS cdfsFileOps = {ZQcdfs_fops_ReadOp, ZQcdfs_fops_WriteOp, ZQcdfs_fops_SeekOp, ZQcdfs_fops_ZQCloseOp};
tagZQ_FILE_OPS udfsFileOps = {ZQudfs_fops_ReadOp, ZQudfs_fops_WriteOp, ZQudfs_fops_SeekOp, ZQudfs_fops_ZQCloseOp};
tagZQ_FILE_OPS *pcdfsFileOps = &cdfsFileOps;
tagZQ_FILE_OPS *pudfsFileOps = &udfsFileOps;

} // extern "C"
