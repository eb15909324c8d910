// The working descriptor buffer of the mount stages and the read of one
// descriptor with its tag check under the buffer-length protocol.
#include <string.h>

#include "udfs/volume_internal.h"

namespace dfs {
namespace udf {

bool DescBuffer::resize(unsigned long bytes)
{
    size_ = 0;
    if (!block_.allocate(bytes))
        return false;
    memset(block_.get(), 0, bytes);
    size_ = bytes;
    return true;
}

void DescBuffer::clear()
{
    if (block_)
        memset(block_.get(), 0, size_);
}

unsigned long readDescriptor(CUdfsVol *vol, DescBuffer &buf, const DescSource &from)
{
    buf.clear();
    CUdfsHelper *h = vol->m_pHelper;
    if (from.extents)
        return h->ReadData(buf.data(), from.extents, from.extentCount, 0, buf.size(), vol->m_dwBlockSize);
    return h->ReadData(buf.data(), from.sector, 0, buf.size(), vol->m_dwBlockSize);
}

unsigned long checkReadDescriptor(CUdfsVol *vol, DescBuffer &buf, const DescSource &from, unsigned long location)
{
    unsigned long needed = buf.size();
    unsigned long status = vol->CheckVDTag(buf.desc(), location, &needed);
    if (status != DFS_SIZE_RANGE)
        return status;
    // The CRC covers more than the buffer holds: grow to the needed length.
    if (!buf.resize(needed))
        return DFS_NO_MEMORY;
    status = readDescriptor(vol, buf, from);
    if (status != DFS_OK)
        return status;
    needed = buf.size();
    return vol->CheckVDTag(buf.desc(), location, &needed);
}

unsigned long readCheckedDescriptor(CUdfsVol *vol, DescBuffer &buf, const DescSource &from,
                                    unsigned long location)
{
    const unsigned long status = readDescriptor(vol, buf, from);
    if (status != DFS_OK)
        return status;
    return checkReadDescriptor(vol, buf, from, location);
}

} // namespace udf
} // namespace dfs
