// A mounted multi-volume-family UDF volume over a built image, with helpers
// that open, read and list through the exported functions.
#ifndef DISCFS_TESTS_UDFS_FILES_FIXTURE_H
#define DISCFS_TESTS_UDFS_FILES_FIXTURE_H

#include <string>
#include <vector>

#include <discfs/udfs.h>

#include "host_fixture.h"
#include "support/udf_tree_builder.h"

using udft::Bytes;

class UdfFiles : public HostFixture {
protected:
    explicit UdfFiles(uint32_t sectorSize = 2048) : HostFixture(sectorSize) {}

    void TearDown() override
    {
        if (vol) {
            udfs_delete_vol(vol);
            vol = nullptr;
        }
        EXPECT_EQ(heap.liveBlocks(), 0u) << "every block is back with the host";
        HostFixture::TearDown();
    }

    static udfb::UdfOptions options(uint16_t revision = 0x0201)
    {
        udfb::UdfOptions o;
        o.revision = revision;
        o.sectors = 2048;
        return o;
    }

    // Serves the image and mounts it; the live blocks of the mount are noted.
    unsigned long mount(const udfb::UdfImage &image)
    {
        drive.setImage(image.bytes);
        if (!vol)
            vol = udfs_create_vol();
        const unsigned long status = udfs_mount_ex(vol, &table);
        mountedBlocks = heap.liveBlocks();
        return status;
    }
    void mountOrFail(udft::TreeBuilder &tree)
    {
        image = tree.build();
        ASSERT_EQ(mount(image), 0u);
    }

    unsigned long open(const std::string &path, unsigned long &handle)
    {
        auto w = udft::widePath(path);
        return udfs_fopen_ex(vol, w.data(), &handle);
    }
    unsigned long openDir(const std::string &path, unsigned long &handle)
    {
        auto w = udft::widePath(path);
        return udfs_dopen_ex(vol, w.data(), &handle);
    }
    // Opens, reads everything in chunks and closes; the status of the open or
    // of the first failing read.
    unsigned long slurp(const std::string &path, Bytes &out, unsigned long chunk = 5000)
    {
        unsigned long h = 0;
        unsigned long status = open(path, h);
        if (status != 0)
            return status;
        out.clear();
        std::vector<unsigned char> buf(chunk);
        for (;;) {
            unsigned long got = 0;
            status = udfs_fread_ex(vol, h, buf.data(), chunk, &got);
            out.insert(out.end(), buf.begin(), buf.begin() + got);
            if (status != 0 || got == 0)
                break;
        }
        EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
        return status;
    }

    struct Listed {
        std::u16string name;
        std::u16string dirName;
        unsigned long long size = 0;
        bool directory = false;
        unsigned long status = 0;
    };
    // Every entry of a directory until DirRead reports 1 (or fails otherwise).
    std::vector<Listed> list(const std::string &path)
    {
        std::vector<Listed> out;
        unsigned long h = 0;
        EXPECT_EQ(openDir(path, h), 0u) << path;
        if (!h)
            return out;
        for (int guard = 0; guard < 100000; ++guard) {
            tagUDFS_DIR_ENTRY_INFO info;
            const unsigned long status = udfs_dread_ex(vol, h, &info);
            if (status == 1)
                break;
            Listed l;
            l.status = status;
            l.name = udft::wideText(info.abName, info.dwNameLen / 2);
            l.dirName = udft::wideText(info.abDirName, info.dwDirNameLen / 2);
            l.size = info.qwSize;
            l.directory = info.bDirectory == 2;
            out.push_back(l);
            // A failure that leaves the position on the entry would repeat.
            if (status != 0 && reinterpret_cast<tagUDFS_DIR *>(h)->qwIndex == out.size() - 1)
                break;
        }
        EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
        return out;
    }

    static Bytes pattern(size_t n, unsigned seed = 1)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = uint8_t((i * 31 + seed * 7 + i / 2048) % 251);
        return b;
    }

    // A file whose first two blocks are named by long_ads in its entry and the
    // rest by a continuation: an Allocation Extent Descriptor of long_ads.
    static uint32_t continuedFile(udft::TreeBuilder &t, const Bytes &data)
    {
        const uint32_t L = t.L();
        const uint32_t first = t.data(data);
        const Bytes tail = t.extents(udft::Ad::Long, first + 2, data.size() - 2 * L, L);
        const uint32_t aed = t.aed(tail);
        udfb::EntryShape s;
        s.adType = 1;
        s.informationLength = data.size();
        s.descriptors = t.extents(udft::Ad::Long, first, 2 * L, L);
        const Bytes next = t.ad(udft::Ad::Long, 24 + uint32_t(tail.size()), aed, 3);
        s.descriptors.insert(s.descriptors.end(), next.begin(), next.end());
        return t.entry(s);
    }

    CUdfsVol *vol = nullptr;
    udfb::UdfImage image{Bytes(), udfb::UdfLayout()};
    size_t mountedBlocks = 0;
};

#endif
