// The volume object: construction, Init in its order, Uninit, the lock
// discipline, the separator and GetLSSize.
#include "udfs/mount_fixture.h"

namespace {

using udfb::buildImage;
using udfb::UdfOptions;

TEST_F(UdfMount, APhysicalVolumeMounts)
{
    ASSERT_EQ(mount(UdfOptions()), 0u);
    EXPECT_EQ(vol->Initialized(), 1u);
    EXPECT_EQ(vol->m_dwPartDescN, 1u);
    EXPECT_EQ(vol->m_dwLogVolDescN, 1u);
    EXPECT_EQ(vol->m_dwFileSetDescN, 1u);
    EXPECT_EQ(vol->m_dwCharSetMask, 3u);
}

} // namespace
