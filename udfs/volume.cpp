// CUdfsVol lifecycle: construction, destruction, the mount sequence Init,
// Uninit and the small configuration methods; the exported root name, domain
// identifier and CS0 character set information.
#include <string.h>

#include <discfs/udfs.h>

#include "udfs/volume_internal.h"
#include "udfs/volume_lock.h"

// "/CDROM" in UTF-16 big-endian: each unit's bytes in memory are 0x00, then the
// character, so the in-memory word is the character shifted left by 8.
unsigned short ROOT_name[6] = {0x2F00, 0x4300, 0x4400, 0x5200, 0x4F00, 0x4D00};

// OSTA UDF 2.1.2: the CS0 character set information of OSTA Compressed Unicode.
unsigned char OSTA_CS0_Charspec[63] = "OSTA Compressed Unicode";

// OSTA UDF 2.1.5.2: the Domain Identifier of a UDF logical volume.
unsigned char OSTA_DomainID[23] = "*OSTA UDF Compliant";

namespace dfs {
namespace udf {

namespace {

template <class T> void freeArray(CUdfsHelper *h, T **array, unsigned long n)
{
    if (!array)
        return;
    for (unsigned long i = 0; i < n; ++i)
        h->Free(array[i]);
    h->Free(array);
}

} // namespace

void releaseDescriptorSequenceState(CUdfsVol *vol)
{
    CUdfsHelper *h = vol->m_pHelper;
    if (h) {
        h->Free(vol->m_pPVD);
        freeArray(h, vol->m_ppLogVolDesc, vol->m_dwLogVolDescN);
        freeArray(h, vol->m_ppPartDesc, vol->m_dwPartDescN);
        h->Free(vol->m_pMetaADs);
        h->Free(vol->m_pVAT);
        h->Free(vol->m_pSparingTable);
    }
    vol->m_pPVD = nullptr;
    vol->m_ppLogVolDesc = nullptr;
    vol->m_ppPartDesc = nullptr;
    vol->m_pMetaADs = nullptr;
    vol->m_pVAT = nullptr;
    vol->m_pSparingTable = nullptr;
    vol->m_dwLogVolDescN = 0;
    vol->m_dwPartDescN = 0;
    vol->m_dwMetaADN = 0;
}

void releaseFileSetState(CUdfsVol *vol)
{
    if (vol->m_pHelper)
        freeArray(vol->m_pHelper, vol->m_ppFileSetDesc, vol->m_dwFileSetDescN);
    vol->m_ppFileSetDesc = nullptr;
    vol->m_dwFileSetDescN = 0;
}

tagLogicalVolDesc *logicalVolumeInUse(const CUdfsVol *vol)
{
    if (!vol->m_ppLogVolDesc || vol->m_dwLogVolIndex >= vol->m_dwLogVolDescN)
        return nullptr;
    return vol->m_ppLogVolDesc[vol->m_dwLogVolIndex];
}

bool logicalBlockSizeUsable(unsigned long L, unsigned long B)
{
    return B != 0 && L != 0 && L >= B && L % B == 0 && L <= kMaxLogicalBlockSize;
}

} // namespace udf
} // namespace dfs

using namespace dfs::udf;

namespace {

// Largest device block the helper's one-sector buffer holds.
constexpr unsigned long kMaxDeviceBlock = 4096;
// Device blocks are whole multiples of 512 bytes.
constexpr unsigned long kDeviceBlockUnit = 512;
// The last sector of a UDF medium lies past the anchor at sector 256.
constexpr unsigned long kMinLastSector = 257;

void construct(CUdfsVol *v, CUdfsHelper *helper)
{
    v->m_pHelper = helper;
    memset(&v->m_ThreadsTable, 0, sizeof v->m_ThreadsTable);
    v->m_hLock = 0;
    v->m_dwCharSetMask = kMaskBeforeFileSet;
    memcpy(v->m_RootName, ROOT_name, sizeof v->m_RootName);
    v->m_dwBlockSize = 0;
    v->m_dwLastSector = 0;
    v->m_dwReserved = 1;
    v->m_pPVD = nullptr;
    v->m_ppPartDesc = nullptr;
    v->m_ppLogVolDesc = nullptr;
    v->m_dwPartDescN = 0;
    v->m_dwLogVolDescN = 0;
    v->m_pMetaADs = nullptr;
    v->m_dwMetaADN = 0;
    v->m_pVAT = nullptr;
    v->m_pSparingTable = nullptr;
    v->m_ppFileSetDesc = nullptr;
    v->m_dwFileSetDescN = 0;
    v->m_dwLogVolIndex = 0;
}

void releaseAll(CUdfsVol *v)
{
    releaseDescriptorSequenceState(v);
    releaseFileSetState(v);
    v->m_dwLogVolIndex = 0;
}

} // namespace

CUdfsVol::CUdfsVol() { construct(this, nullptr); }

CUdfsVol::CUdfsVol(CUdfsHelper *helper) { construct(this, helper); }

CUdfsVol::~CUdfsVol()
{
    if (m_pHelper)
        releaseAll(this);
    if (m_ThreadsTable.pfnDestroyLock && m_hLock)
        m_ThreadsTable.pfnDestroyLock(m_hLock);
}

// 1 while mounted, else 0.
unsigned long CUdfsVol::Initialized() { return m_pPVD ? 1 : 0; }

// Mounts the volume from the bound device. Returns 0; 18 (no helper, no packet
// command, device block above 4096 bytes); 14; 13; 15 (geometry refused, no
// NSR descriptor, no anchor, unusable descriptor sequence, no file set); the
// tag statuses 2, 3, 16, 17, 19 of the reserve sequence or of the file set.
unsigned long CUdfsVol::Init()
{
    if (!m_pHelper)
        return DFS_NOT_READY;
    dfs::VolumeLock lock(*this);
    m_pHelper->EnableInternalCache(1);

    releaseDescriptorSequenceState(this);
    m_dwReserved = 1;
    m_dwBlockSize = 0;
    m_dwLastSector = 0;

    unsigned long status = m_pHelper->GetMediaInfo(&m_dwBlockSize, &m_dwLastSector, nullptr);
    if (status != DFS_OK)
        return status;
    if (m_dwLastSector == 0)
        m_dwLastSector = kUnknownLastSector;
    if (m_dwBlockSize == 0 || m_dwBlockSize % kDeviceBlockUnit != 0 || m_dwLastSector < kMinLastSector)
        return dfs::refuseMedium(DFS_UNUSABLE);
    if (m_dwBlockSize > kMaxDeviceBlock)
        return DFS_NOT_READY;

    status = CheckForNSR();
    if (status != DFS_OK)
        return status;
    status = GetAnchorVDPointerInfo();
    if (status != DFS_OK)
        return status;

    status = ParseVDSequence(&m_MainVDS);
    if (status != DFS_OK) {
        releaseDescriptorSequenceState(this);
        status = ParseVDSequence(&m_ReserveVDS);
        if (status != DFS_OK) {
            releaseDescriptorSequenceState(this);
            return status;
        }
    }

    m_dwLogVolIndex = 0xFFFFFFFF;
    do {
        releaseFileSetState(this);
        ++m_dwLogVolIndex;
        status = ParseFSDSequence(m_ppLogVolDesc[m_dwLogVolIndex]);
        if (status == DFS_OK)
            return DFS_OK;
    } while (m_dwLogVolIndex + 1 < m_dwLogVolDescN);

    releaseAll(this);
    return status;
}

// Unmounts: releases the descriptor copies and tables. Always 0.
unsigned long CUdfsVol::Uninit()
{
    dfs::VolumeLock lock(*this);
    releaseAll(this);
    return DFS_OK;
}

// Sets unit 0 of the root name, the path separator. Always 0.
unsigned long CUdfsVol::SetSeparator(unsigned short separator)
{
    m_RootName[0] = separator;
    return DFS_OK;
}

// Installs, replaces or (with null) removes the host lock. Returns 0, or 18
// when the create entry returned 0 (calls then run unlocked).
unsigned long CUdfsVol::SetThreadSafe(tagCDFS_UDF_THREADS_CALLBACK_TABLE *table)
{
    if (m_ThreadsTable.pfnDestroyLock && m_hLock)
        m_ThreadsTable.pfnDestroyLock(m_hLock);
    m_hLock = 0;
    memset(&m_ThreadsTable, 0, sizeof m_ThreadsTable);
    if (table)
        m_ThreadsTable = *table;
    if (!m_ThreadsTable.pfnCreateLock)
        return DFS_OK;
    m_hLock = m_ThreadsTable.pfnCreateLock();
    return m_hLock ? DFS_OK : DFS_NOT_READY;
}

// The device block size once a capacity above 256 sectors was read, else 0.
unsigned long CUdfsVol::GetLSSize() { return m_dwLastSector >= kMinLastSector ? m_dwBlockSize : 0; }
