// File entries (ECMA-167 4/14.6 to 4/14.9, 4/14.17): the walk over an ICB
// hierarchy of strategy 4 or 4096 to the direct entry in force, and the heap
// copy of that File Entry or Extended File Entry.
#include <discfs/udfs.h>

#include "device/media_refusal.h"
#include "udfs/file_structure.h"
#include "udfs/helper_alloc.h"
#include "udfs/translation.h"

namespace {

using dfs::HelperAlloc;
using dfs::HelperBlock;

// The budget of one GetFileEntry call. An ICB extent of several blocks whose
// Indirect Entries all point back into the chain multiplies the work with
// every level, so the Indirect Entries followed are counted over the whole
// call, not per level.
struct IndirectBudget {
    unsigned long followed = 0;
    bool exhausted = false;
};

// Advances the device extents of an ICB walk by one logical block (L bytes):
// the first extent starts L / B blocks later, used-up extents are dropped.
void advanceExtents(tagExtentAd *ext, unsigned long &n, unsigned long L, unsigned long B)
{
    unsigned long skip = L;
    while (skip != 0 && n != 0) {
        if (ext[0].dwLength > skip) {
            ext[0].dwLocation += skip / B;
            ext[0].dwLength -= skip;
            skip = 0;
        } else {
            skip -= ext[0].dwLength;
            for (unsigned long i = 1; i < n; ++i)
                ext[i - 1] = ext[i];
            --n;
        }
    }
}

unsigned long readInto(CUdfsVol &vol, unsigned char *buf, unsigned long len, tagExtentAd *ext, unsigned long n)
{
    ut_memset(buf, 0, len);
    return vol.m_pHelper->ReadData(buf, ext, n, 0, len, vol.m_dwBlockSize);
}

unsigned long lastDirectEntry(CUdfsVol &vol, tagLongAd *icb, unsigned char **ppBuf, unsigned long *pdwBufLen,
                              tagExtentAd **ppExtents, unsigned long *pdwExtentN, tagLBA *pLBA,
                              IndirectBudget &budget, unsigned long depth);

// Walks the blocks of one ICB extent. An Indirect Entry in the last block is
// returned through `next` so that the caller follows it in a loop.
unsigned long walkIcbExtent(CUdfsVol &vol, tagLongAd &icb, unsigned char **ppBuf, unsigned long *pdwBufLen,
                            tagExtentAd **ppExtents, unsigned long *pdwExtentN, tagLBA *pLBA,
                            IndirectBudget &budget, unsigned long depth, bool &followNext)
{
    followNext = false;
    const HelperAlloc alloc{vol.m_pHelper};
    const unsigned long L = dfs::logicalBlockSize(vol);
    if (L == 0)
        return dfs::refuseMedium(DFS_UNUSABLE);
    const dfs::udf::BlockRange range =
        dfs::udf::rangeOf(reinterpret_cast<const unsigned char *>(&icb), ecma167::icb::kAdLong, 0);
    unsigned long b = static_cast<unsigned long>(range.block);
    const unsigned short R = static_cast<unsigned short>(range.ref);

    dfs::udf::Translation t = dfs::udf::translate(&vol, range);
    if (t.status == DFS_OK)
        t.status = dfs::udf::firstExtentOnMedium(&vol, t);
    if (t.status != DFS_OK)
        return t.status;
    const dfs::udf::ExtentList &extents = t.extents;
    unsigned long n = extents.count();
    const unsigned long length = range.length;
    if (length == 0)
        return DFS_OK;
    const unsigned long blocks = length / L + (length % L != 0);

    for (unsigned long i = 0; i < blocks; ++i, ++b) {
        unsigned long status = readInto(vol, *ppBuf, *pdwBufLen, extents.data(), n);
        if (status != DFS_OK)
            return status;
        status = vol.CheckVDTag(reinterpret_cast<tagVolStructDesc *>(*ppBuf), b, pdwBufLen);
        if (status == DFS_SIZE_RANGE) {
            // The CRC covers more than one block: read the descriptor whole.
            alloc.release(*ppBuf);
            *ppBuf = static_cast<unsigned char *>(alloc.allocate(*pdwBufLen));
            if (!*ppBuf)
                return DFS_NO_MEMORY;
            status = readInto(vol, *ppBuf, *pdwBufLen, extents.data(), n);
            if (status != DFS_OK)
                return status;
            status = vol.CheckVDTag(reinterpret_cast<tagVolStructDesc *>(*ppBuf), b, pdwBufLen);
        }
        if (status != DFS_OK)
            return status;

        switch (ecma167::u16(*ppBuf, ecma167::tag::kIdentifier)) {
        case ecma167::kFileEntry:
        case ecma167::kExtendedFileEntry: {
            alloc.release(*ppExtents);
            *ppExtents = nullptr;
            *pdwExtentN = 0;
            tagExtentAd *copy = static_cast<tagExtentAd *>(alloc.allocate(n * sizeof(tagExtentAd)));
            if (!copy)
                return DFS_NO_MEMORY;
            ut_memcpy(copy, extents.data(), n * sizeof(tagExtentAd));
            *ppExtents = copy;
            *pdwExtentN = n;
            if (pLBA) {
                pLBA->dwLogicalBlock = b;
                pLBA->wPartRef = R;
            }
            break;
        }
        case ecma167::kIndirectEntry: {
            if (++budget.followed > dfs::kMaxIndirectEntries) {
                budget.exhausted = true;
                return dfs::refuseMedium(DFS_UNUSABLE);
            }
            tagLongAd next;
            ut_memcpy(&next, *ppBuf + ecma167::icb::kIndirectIcb, sizeof next);
            if (i + 1 == blocks) {
                icb = next;
                followNext = true;
                return DFS_OK;
            }
            if (depth + 1 > dfs::kMaxIcbNesting) {
                budget.exhausted = true;
                return dfs::refuseMedium(DFS_UNUSABLE);
            }
            // The nested walk's own status does not end this one, but an
            // exhausted budget ends every level.
            lastDirectEntry(vol, &next, ppBuf, pdwBufLen, ppExtents, pdwExtentN, pLBA, budget, depth + 1);
            if (budget.exhausted)
                return DFS_UNUSABLE;
            if (!*ppBuf)
                return DFS_NO_MEMORY;
            break;
        }
        case ecma167::kTerminalEntry:
            return DFS_OK;
        default:
            break;
        }
        advanceExtents(extents.data(), n, L, vol.m_dwBlockSize);
    }
    return DFS_OK;
}

unsigned long lastDirectEntry(CUdfsVol &vol, tagLongAd *icb, unsigned char **ppBuf, unsigned long *pdwBufLen,
                              tagExtentAd **ppExtents, unsigned long *pdwExtentN, tagLBA *pLBA,
                              IndirectBudget &budget, unsigned long depth)
{
    tagLongAd current = *icb;
    bool followNext = false;
    unsigned long status = walkIcbExtent(vol, current, ppBuf, pdwBufLen, ppExtents, pdwExtentN, pLBA, budget,
                                         depth, followNext);
    // An Indirect Entry in the last block of its extent continues the walk in
    // the extent it names; as with any other Indirect Entry, the status of
    // that continuation is not this walk's.
    while (followNext) {
        status = walkIcbExtent(vol, current, ppBuf, pdwBufLen, ppExtents, pdwExtentN, pLBA, budget, depth,
                               followNext);
        if (budget.exhausted)
            return DFS_UNUSABLE;
        if (!*ppBuf)
            return DFS_NO_MEMORY;
        status = DFS_OK;
    }
    return status;
}

} // namespace

unsigned long CUdfsVol::GetLastDirectEntry(tagLongAd *icb, unsigned char **ppBuf, unsigned long *pdwBufLen,
                                           tagExtentAd **ppExtents, unsigned long *pdwExtentN, tagLBA *pLBA)
{
    // The buffer must hold at least a descriptor tag and an Indirect ICB.
    constexpr unsigned long kMinimumBuffer = ecma167::icb::kIndirectIcb + sizeof(tagLongAd);
    if (!m_pHelper || !icb || !ppBuf || !*ppBuf || !pdwBufLen || *pdwBufLen < kMinimumBuffer || !ppExtents ||
        !pdwExtentN)
        return DFS_NOT_READY;
    IndirectBudget budget;
    return lastDirectEntry(*this, icb, ppBuf, pdwBufLen, ppExtents, pdwExtentN, pLBA, budget, 0);
}

unsigned long CUdfsVol::GetFileEntry(tagLongAd *icb, tagFileEnt **ppFileEnt, tagExtFileEnt **ppExtFileEnt,
                                     tagLBA *pLBA)
{
    if (!m_pHelper || !ppFileEnt || !ppExtFileEnt)
        return DFS_NOT_READY;
    *ppFileEnt = nullptr;
    *ppExtFileEnt = nullptr;
    if (!icb)
        return DFS_NOT_READY;
    const unsigned long L = dfs::logicalBlockSize(*this);
    if (L == 0)
        return dfs::refuseMedium(DFS_UNUSABLE);

    const HelperAlloc alloc{m_pHelper};
    unsigned char *rawBuf = static_cast<unsigned char *>(alloc.allocate(L));
    if (!rawBuf)
        return DFS_NO_MEMORY;
    unsigned long bufLen = L;
    tagExtentAd *rawExtents = nullptr;
    unsigned long n = 0;
    IndirectBudget budget;
    const unsigned long walk = lastDirectEntry(*this, icb, &rawBuf, &bufLen, &rawExtents, &n, pLBA, budget, 0);
    HelperBlock<unsigned char> buf(alloc, rawBuf);
    HelperBlock<tagExtentAd> extents(alloc, rawExtents);
    if (n == 0)
        return walk != DFS_OK ? walk : static_cast<unsigned long>(DFS_NOT_READY);
    if (!buf) {
        if (!buf.allocate(L))
            return DFS_NO_MEMORY;
        bufLen = L;
    }

    unsigned long status = readInto(*this, buf.get(), bufLen, extents.get(), n);
    if (status != DFS_OK)
        return status;
    const unsigned id = ecma167::u16(buf.get(), ecma167::tag::kIdentifier);
    if (id != ecma167::kFileEntry && id != ecma167::kExtendedFileEntry)
        return DFS_NOT_READY;
    const bool extended = id == ecma167::kExtendedFileEntry;
    const dfs::EntryView view(extended ? nullptr : reinterpret_cast<tagFileEnt *>(buf.get()),
                              extended ? reinterpret_cast<tagExtFileEnt *>(buf.get()) : nullptr);
    const unsigned long long size =
        static_cast<unsigned long long>(view.fixedSize()) + view.lengthEA() + view.lengthAD();

    // The entry must lie within the bytes its ICB extent holds and within the
    // descriptor its tag covers: a File Entry whose L_EA or L_AD is damaged
    // would otherwise size the copy (and every later read of its descriptor
    // area) by an arbitrary on-disc number.
    unsigned long long held = 0;
    for (unsigned long i = 0; i < n; ++i)
        held += extents.get()[i].dwLength;
    const unsigned long covered = ecma167::tag::kSize + ecma167::u16(buf.get(), ecma167::tag::kCrcLength);
    const unsigned long limit = covered > L ? covered : L;
    if (size > held || size > limit)
        return dfs::refuseMedium(DFS_UNUSABLE);

    if (size != bufLen) {
        const unsigned long exact = static_cast<unsigned long>(size);
        if (!buf.allocate(exact))
            return DFS_NO_MEMORY;
        status = readInto(*this, buf.get(), exact, extents.get(), n);
        if (status != DFS_OK)
            return status;
        // A drive that answers differently the second time must not leave a
        // copy whose lengths promise more than was allocated.
        const dfs::EntryView again(extended ? nullptr : reinterpret_cast<tagFileEnt *>(buf.get()),
                                   extended ? reinterpret_cast<tagExtFileEnt *>(buf.get()) : nullptr);
        if (ecma167::u16(buf.get(), ecma167::tag::kIdentifier) != id ||
            static_cast<unsigned long long>(again.fixedSize()) + again.lengthEA() + again.lengthAD() != size)
            return dfs::refuseMedium(DFS_UNUSABLE);
    }
    if (extended)
        *ppExtFileEnt = reinterpret_cast<tagExtFileEnt *>(buf.release());
    else
        *ppFileEnt = reinterpret_cast<tagFileEnt *>(buf.release());
    return DFS_OK;
}
