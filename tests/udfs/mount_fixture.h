// The fixture of the UDF mount tests: a builder image served by the fake
// drive, a helper and a volume over the fake heap, and the heap checked empty
// once both are gone.
#ifndef DISCFS_TESTS_UDFS_MOUNT_FIXTURE_H
#define DISCFS_TESTS_UDFS_MOUNT_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include <discfs/udfs.h>

#include "host_fixture.h"
#include "support/udf_builder.h"

class UdfMount : public HostFixture {
protected:
    void serve(const udfb::UdfImage &img)
    {
        drive.sectorSize = img.layout.B;
        drive.setImage(img.bytes);
    }
    // A fresh helper and volume over the served image.
    void bind()
    {
        vol.reset();
        helper.reset(new CUdfsHelper(&table));
        vol.reset(new CUdfsVol(helper.get()));
    }
    unsigned long mount(const udfb::UdfImage &img)
    {
        serve(img);
        bind();
        drive.clearLog();
        return vol->Init();
    }
    unsigned long mount(const udfb::UdfOptions &o) { return mount(udfb::buildImage(o)); }

    // A bound volume with the image's geometry, for calling one stage on its
    // own (the disc-structure cache stays off, so every read is a command).
    void prepare(const udfb::UdfImage &img)
    {
        serve(img);
        bind();
        vol->m_dwBlockSize = img.layout.B;
        vol->m_dwLastSector = img.layout.lastSector;
        drive.clearLog();
    }
    std::vector<std::string> reads(std::initializer_list<uint32_t> sectors, uint32_t size = 2048) const
    {
        std::vector<std::string> v;
        for (uint32_t s : sectors)
            v.push_back(read10(s, 1, size));
        return v;
    }

    void TearDown() override
    {
        vol.reset();
        helper.reset();
        EXPECT_EQ(heap.liveBlocks(), 0u) << "host blocks outlive the volume and its helper";
        HostFixture::TearDown();
    }

    std::unique_ptr<CUdfsHelper> helper;
    std::unique_ptr<CUdfsVol> vol;
};

#endif
