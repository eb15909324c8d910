// The exported UDF function families: udfs_* on the one implicit volume
// g_UdfsVol, udfs_*_ex on caller-created volumes, the volume and helper
// lifecycle around CUdfsVol::Init, and forwarding to the volume's methods.
#include <new>

#include <discfs/cdfs.h>
#include <discfs/udfs.h>

CUdfsVol *g_UdfsVol;

namespace {

constexpr unsigned long kNotReady = DFS_NOT_READY;

// A table the helper can work with: all three host functions present.
bool acceptableTable(const tagCDFS_UDF_CALLBACK_TABLE *table)
{
    return table && table->pfnPacketCommand && table->pfnMalloc && table->pfnFree;
}

bool mounted(CUdfsVol *vol) { return vol && vol->Initialized(); }

// Zeroes the record a function fills, before anything else is checked; a
// null record is left to the method to refuse.
template <class Info> void clearInfo(Info *info)
{
    if (info)
        ut_memset(info, 0, sizeof *info);
}

unsigned long enableCash(CUdfsVol *vol, unsigned char *buffer, unsigned long bytes, unsigned long count,
                         bool exForm)
{
    const unsigned long B = vol->GetLSSize();
    if (B == 0)
        return DFS_NOT_READY;
    if (buffer && bytes < count * B)
        return DFS_SIZE_RANGE;
    const unsigned long status = vol->m_pHelper->InitCash(buffer, bytes / B, count);
    return exForm ? static_cast<unsigned long>(DFS_OK) : status;
}

// Unmounts a volume of the multi-volume family: Uninit, then the helper the
// mount created is unbound and destroyed.
void unmountEx(CUdfsVol *vol)
{
    CUdfsHelper *helper = vol->m_pHelper;
    vol->Uninit();
    vol->m_pHelper = nullptr;
    delete helper;
}

} // namespace

namespace {

// A helper whose command and sector buffer could not be obtained can read
// nothing: the mount functions treat it as a helper that could not be made.
CUdfsHelper *createHelper(tagCDFS_UDF_CALLBACK_TABLE *table)
{
    CUdfsHelper *helper = new (std::nothrow) CUdfsHelper(table);
    if (helper && !helper->m_pBuffer) {
        delete helper;
        helper = nullptr;
    }
    return helper;
}

} // namespace

extern "C" {

/* Statuses: 0, 14 (helper or volume not created), 18 (unacceptable table),
 * or the status of CUdfsVol::Init (13, 14, 15, 16, 17, 18, 19, 2, 3). */
unsigned long udfs_mount(tagCDFS_UDF_CALLBACK_TABLE *table)
{
    udfs_umount();
    if (!acceptableTable(table))
        return DFS_NOT_READY;
    CUdfsHelper *helper = createHelper(table);
    if (!helper)
        return DFS_NO_MEMORY;
    g_UdfsVol = new (std::nothrow) CUdfsVol(helper);
    if (!g_UdfsVol) {
        delete helper;
        return DFS_NO_MEMORY;
    }
    const unsigned long status = g_UdfsVol->Init();
    if (status == DFS_OK)
        return DFS_OK;
    delete g_UdfsVol;
    g_UdfsVol = nullptr;
    delete helper;
    return status;
}

/* Statuses: 0. */
unsigned long udfs_umount(void)
{
    if (!g_UdfsVol)
        return DFS_OK;
    CUdfsHelper *helper = g_UdfsVol->m_pHelper;
    delete g_UdfsVol;
    g_UdfsVol = nullptr;
    delete helper;
    return DFS_OK;
}

/* Statuses: 0; 18 (nothing mounted, or the lock could not be created). */
unsigned long udfs_threadSafe(tagCDFS_UDF_THREADS_CALLBACK_TABLE *table)
{
    return g_UdfsVol ? g_UdfsVol->SetThreadSafe(table) : kNotReady;
}

/* Statuses: 3 (buffer smaller than count blocks), 18 (nothing mounted, no
 * block size, or the helper's refusal: the UDF side has no caller cache). */
unsigned long udfs_enable_cash(unsigned char *buffer, unsigned long bytes, unsigned long count)
{
    return g_UdfsVol ? enableCash(g_UdfsVol, buffer, bytes, count, false) : kNotReady;
}

/* Statuses: 0, 18 (nothing mounted), 21 (more than 0xFFFFF bytes). */
unsigned long udfs_set_disc_structure_cache(unsigned char *buffer, unsigned long bytes, unsigned long readAhead)
{
    return g_UdfsVol ? g_UdfsVol->m_pHelper->InitDiscStructureCache(buffer, bytes, readAhead) : kNotReady;
}

/* Statuses: 0, 18 (nothing mounted). */
unsigned long udfs_set_separator(unsigned short separator)
{
    return g_UdfsVol ? g_UdfsVol->SetSeparator(separator) : kNotReady;
}

/* Statuses: 0, 18 (nothing mounted), or those of CUdfsVol::FileOpen
 * (5, 6, 11, 13, 14, 15, 16, 17, 18, 19, 2, 3). */
unsigned long udfs_fopen(unsigned short *path, unsigned long *handle)
{
    return g_UdfsVol ? g_UdfsVol->FileOpen(path, handle) : kNotReady;
}

/* Statuses: 0, 8 (not a file handle), 18 (nothing mounted). */
unsigned long udfs_fclose(unsigned long handle)
{
    return g_UdfsVol ? g_UdfsVol->FileClose(handle) : kNotReady;
}

/* Statuses: 0, 8, 9 (end of file), 18, or a translation or read status
 * (13, 14, 15, 18). */
unsigned long udfs_fread(unsigned long handle, unsigned char *buffer, unsigned long length,
                         unsigned long *bytesRead)
{
    return g_UdfsVol ? g_UdfsVol->FileRead(handle, buffer, length, bytesRead) : kNotReady;
}

/* Statuses: 0, 8, 18. */
unsigned long udfs_fsize(unsigned long handle, unsigned long long *size)
{
    return g_UdfsVol ? g_UdfsVol->FileSize(handle, size) : kNotReady;
}

/* Statuses: 0, 8, 18. */
unsigned long udfs_ftell(unsigned long handle, unsigned long long *pos)
{
    return g_UdfsVol ? g_UdfsVol->FileTell(handle, pos) : kNotReady;
}

/* Statuses: 0, 8, 9 (the descriptors end short of the target), 18. */
unsigned long udfs_fseek(unsigned long handle, long long offset, long origin)
{
    return g_UdfsVol ? g_UdfsVol->FileSeek(handle, offset, origin) : kNotReady;
}

/* Statuses: 0, 8, 18. */
unsigned long udfs_feof(unsigned long handle, unsigned long *eof)
{
    return g_UdfsVol ? g_UdfsVol->FileFeof(handle, eof) : kNotReady;
}

/* Statuses: 0, 6 (no descriptors), 8, 18, or a translation status (14, 15, 18). */
unsigned long udfs_fgetstartlogicaladdress(unsigned long handle, unsigned long *sector)
{
    return g_UdfsVol ? g_UdfsVol->FileStart(handle, sector) : kNotReady;
}

/* Statuses: 0, 8, 18. The record is zeroed first, mounted or not. */
unsigned long udfs_fstats(unsigned long handle, tagUDFS_FILE_INFO *info)
{
    clearInfo(info);
    return g_UdfsVol ? g_UdfsVol->FileInfo(handle, info) : kNotReady;
}

/* Statuses: 0, 18, or those of CUdfsVol::DirOpen (5, 6, 11, 13, 14, 15, 16,
 * 17, 18, 19, 2, 3). The handle is set to 0 first, mounted or not. */
unsigned long udfs_dopen(unsigned short *path, unsigned long *handle)
{
    if (handle)
        *handle = 0;
    return g_UdfsVol ? g_UdfsVol->DirOpen(path, handle) : kNotReady;
}

/* Statuses: 0, 4 (not a directory handle), 18. */
unsigned long udfs_dclose(unsigned long handle)
{
    return g_UdfsVol ? g_UdfsVol->DirClose(handle) : kNotReady;
}

/* Statuses: 0, 1 (no further entry), 4, 18 (also an unsupported name), or a
 * read, translation or file entry status (13, 14, 15, 17, 19, 2). The record
 * is zeroed first, mounted or not. */
unsigned long udfs_dread(unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info)
{
    clearInfo(info);
    return g_UdfsVol ? g_UdfsVol->DirRead(handle, info) : kNotReady;
}

/* Statuses: 0, 1 (the directory ends before that entry), 4, 18, or a read
 * or translation status (13, 14, 15). */
unsigned long udfs_dseek(unsigned long handle, unsigned long index)
{
    return g_UdfsVol ? g_UdfsVol->DirSetPosition(handle, index) : kNotReady;
}

/* The new, unbound volume, or null when it could not be created. */
CUdfsVol *udfs_create_vol(void) { return new (std::nothrow) CUdfsVol(); }

/* A mounted volume is unmounted first, so its helper is not left behind. */
void udfs_delete_vol(CUdfsVol *vol)
{
    if (!vol)
        return;
    if (mounted(vol))
        unmountEx(vol);
    delete vol;
}

/* Statuses: 0 (also when already mounted), 14 (helper not created), 18 (null
 * volume or unacceptable table), or the status of CUdfsVol::Init. */
unsigned long udfs_mount_ex(CUdfsVol *vol, tagCDFS_UDF_CALLBACK_TABLE *table)
{
    if (!vol)
        return DFS_NOT_READY;
    if (vol->Initialized())
        return DFS_OK;
    if (!acceptableTable(table))
        return DFS_NOT_READY;
    CUdfsHelper *helper = createHelper(table);
    if (!helper)
        return DFS_NO_MEMORY;
    vol->m_pHelper = helper;
    const unsigned long status = vol->Init();
    if (status == DFS_OK)
        return DFS_OK;
    vol->m_pHelper = nullptr;
    delete helper;
    // The ISO 9660 side's table is cleared, as hosts expect after a failed UDF
    // mount, but never under a mounted ISO 9660 volume: that would break it
    // and strand every block it holds.
    if (!g_pVolHandle)
        ut_initFunctionTable(nullptr);
    return status;
}

/* Statuses: 0. */
unsigned long udfs_umount_ex(CUdfsVol *vol)
{
    if (mounted(vol))
        unmountEx(vol);
    return DFS_OK;
}

/* Statuses: 0; 18 (null volume, or the lock could not be created). */
unsigned long udfs_threadSafe_ex(CUdfsVol *vol, tagCDFS_UDF_THREADS_CALLBACK_TABLE *table)
{
    return vol ? vol->SetThreadSafe(table) : kNotReady;
}

/* Statuses: 0 (whatever the helper answers), 3 (buffer smaller than count
 * blocks), 18 (not mounted or no block size). */
unsigned long udfs_enable_cash_ex(CUdfsVol *vol, unsigned char *buffer, unsigned long bytes, unsigned long count)
{
    return mounted(vol) ? enableCash(vol, buffer, bytes, count, true) : kNotReady;
}

/* Statuses: 0, 18 (not mounted). */
unsigned long udfs_set_separator_ex(CUdfsVol *vol, unsigned short separator)
{
    return mounted(vol) ? vol->SetSeparator(separator) : kNotReady;
}

/* Statuses: as udfs_fopen; 18 when not mounted. */
unsigned long udfs_fopen_ex(CUdfsVol *vol, unsigned short *path, unsigned long *handle)
{
    return mounted(vol) ? vol->FileOpen(path, handle) : kNotReady;
}

/* Statuses: as udfs_fclose; 18 when not mounted. */
unsigned long udfs_fclose_ex(CUdfsVol *vol, unsigned long handle)
{
    return mounted(vol) ? vol->FileClose(handle) : kNotReady;
}

/* Statuses: as udfs_fread; 18 when not mounted. */
unsigned long udfs_fread_ex(CUdfsVol *vol, unsigned long handle, unsigned char *buffer, unsigned long length,
                            unsigned long *bytesRead)
{
    return mounted(vol) ? vol->FileRead(handle, buffer, length, bytesRead) : kNotReady;
}

/* Statuses: as udfs_fsize; 18 when not mounted. */
unsigned long udfs_fsize_ex(CUdfsVol *vol, unsigned long handle, unsigned long long *size)
{
    return mounted(vol) ? vol->FileSize(handle, size) : kNotReady;
}

/* Statuses: as udfs_ftell; 18 when not mounted. */
unsigned long udfs_ftell_ex(CUdfsVol *vol, unsigned long handle, unsigned long long *pos)
{
    return mounted(vol) ? vol->FileTell(handle, pos) : kNotReady;
}

/* Statuses: as udfs_fseek; 18 when not mounted. */
unsigned long udfs_fseek_ex(CUdfsVol *vol, unsigned long handle, long long offset, long origin)
{
    return mounted(vol) ? vol->FileSeek(handle, offset, origin) : kNotReady;
}

/* Statuses: as udfs_feof; 18 when not mounted. */
unsigned long udfs_feof_ex(CUdfsVol *vol, unsigned long handle, unsigned long *eof)
{
    return mounted(vol) ? vol->FileFeof(handle, eof) : kNotReady;
}

/* Statuses: as udfs_fgetstartlogicaladdress; 18 when not mounted. */
unsigned long udfs_fgetstartlogicaladdress_ex(CUdfsVol *vol, unsigned long handle, unsigned long *sector)
{
    return mounted(vol) ? vol->FileStart(handle, sector) : kNotReady;
}

/* Statuses: as udfs_fstats; 18 when not mounted. The record is zeroed first. */
unsigned long udfs_fstats_ex(CUdfsVol *vol, unsigned long handle, tagUDFS_FILE_INFO *info)
{
    clearInfo(info);
    return mounted(vol) ? vol->FileInfo(handle, info) : kNotReady;
}

/* Statuses: as udfs_dopen; 18 when not mounted. The handle is set to 0 first. */
unsigned long udfs_dopen_ex(CUdfsVol *vol, unsigned short *path, unsigned long *handle)
{
    if (handle)
        *handle = 0;
    return mounted(vol) ? vol->DirOpen(path, handle) : kNotReady;
}

/* Statuses: as udfs_dclose; 18 when not mounted. */
unsigned long udfs_dclose_ex(CUdfsVol *vol, unsigned long handle)
{
    return mounted(vol) ? vol->DirClose(handle) : kNotReady;
}

/* Statuses: as udfs_dread; 18 when not mounted. The record is zeroed first. */
unsigned long udfs_dread_ex(CUdfsVol *vol, unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info)
{
    clearInfo(info);
    return mounted(vol) ? vol->DirRead(handle, info) : kNotReady;
}

/* Statuses: as udfs_dseek; 18 when not mounted. */
unsigned long udfs_dseek_ex(CUdfsVol *vol, unsigned long handle, unsigned long index)
{
    return mounted(vol) ? vol->DirSetPosition(handle, index) : kNotReady;
}

} // extern "C"

/* The multi-volume form (a C++ overload). Statuses: 0, 18 (not mounted), 21. */
unsigned long udfs_set_disc_structure_cache(CUdfsVol *vol, unsigned char *buffer, unsigned long bytes,
                                            unsigned long readAhead)
{
    return mounted(vol) ? vol->m_pHelper->InitDiscStructureCache(buffer, bytes, readAhead) : kNotReady;
}
