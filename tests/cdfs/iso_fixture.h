// The ISO 9660 test fixture: a built image served by the fake drive, mounted
// through the host table, with helpers that open, read and list through the
// exported functions; every test ends unmounted with no host block left.
#ifndef DISCFS_TESTS_CDFS_ISO_FIXTURE_H
#define DISCFS_TESTS_CDFS_ISO_FIXTURE_H

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <discfs/cdfs.h>

#include "host_fixture.h"
#include "support/iso_builder.h"

class IsoFixture : public HostFixture {
protected:
    void TearDown() override
    {
        cdfs_umount();
        EXPECT_EQ(heap.liveBlocks(), 0u) << "host blocks outlive the unmount";
        HostFixture::TearDown();
    }

    // A multi-extent file of four records, an interleaved file and a
    // protected file with an extended attribute record.
    static void addRunInterleavedAndOwned(isob::Node &dir)
    {
        isob::Node &multi = dir.addFile("MULTI.BIN;1", isob::patternBytes(3 * 2048 + 5));
        multi.extents = {2048, 2048, 2048, 5};
        isob::Node &inter = dir.addFile("INTER.BIN;1", isob::patternBytes(5 * 2048 + 9));
        inter.unitSize = 2;
        inter.gap = 1;
        dir.addFile("OWNED;1", "o").xar = isob::Xar{1, 2, 3, 1};
        dir.children.back().flags = 0x10;
    }

    // Serves the image (its session start as the last session) and mounts it.
    unsigned long mount(const isob::IsoImage &img)
    {
        img.load(drive);
        drive.lastSessionStart = img.baseSector;
        const unsigned long status = cdfs_mount(&table);
        drive.clearLog();
        return status;
    }
    unsigned long mount(const isob::IsoBuilder &b) { return mount(b.build()); }

    // A wide path as the library takes it: units stored most significant byte first.
    static std::vector<unsigned short> W(const std::u16string &s)
    {
        std::vector<unsigned short> v;
        for (char16_t c : s) {
            const unsigned char b[2] = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
            unsigned short u;
            std::memcpy(&u, b, 2);
            v.push_back(u);
        }
        v.push_back(0);
        return v;
    }
    static std::vector<unsigned short> W(const std::string &s) { return W(std::u16string(s.begin(), s.end())); }

    // The whole file through cdfs_fread in chunks of `chunk` bytes; the status
    // of the open or of the first failing read, else 0.
    unsigned long readFile(const std::string &path, std::vector<uint8_t> *out, size_t chunk = 4096)
    {
        tagCDFS_FILE *f = nullptr;
        unsigned long status = cdfs_fopen(path.c_str(), &f);
        if (status != 0)
            return status;
        status = readOpen(f, out, chunk);
        cdfs_fclose(f);
        return status;
    }
    static unsigned long readOpen(tagCDFS_FILE *f, std::vector<uint8_t> *out, size_t chunk = 4096)
    {
        out->clear();
        std::vector<uint8_t> buf(chunk);
        for (;;) {
            unsigned long got = 0;
            const unsigned long status = cdfs_fread(f, buf.data(), chunk, &got);
            out->insert(out->end(), buf.begin(), buf.begin() + got);
            if (status == DFS_END_OF_FILE)
                return 0;
            if (status != 0)
                return status;
        }
    }

    // Entry names (as returned, narrow or wide bytes) of a directory.
    static std::string name(const tagCDFS_DIR_ENTRY_INFO &e)
    {
        return std::string(reinterpret_cast<const char *>(e.abName), e.dwNameLen);
    }
    unsigned long list(tagCDFS_DIR *d, std::vector<tagCDFS_DIR_ENTRY_INFO> *out)
    {
        out->clear();
        for (;;) {
            tagCDFS_DIR_ENTRY_INFO e;
            const unsigned long status = cdfs_dread(d, &e);
            if (status == DFS_NO_MORE_ENTRIES)
                return 0;
            if (status != 0)
                return status;
            out->push_back(e);
        }
    }
    // The entry at `index` of `dir`, read through a handle of its own
    // positioned by cdfs_dseek.
    static unsigned long dread(const char *dir, unsigned long index, tagCDFS_DIR_ENTRY_INFO *e)
    {
        tagCDFS_DIR *d = nullptr;
        unsigned long status = cdfs_dopen(dir, &d);
        if (status != 0)
            return status;
        cdfs_dseek(d, index);
        status = cdfs_dread(d, e);
        cdfs_dclose(d);
        return status;
    }
    // A failure sweep case over listing the rest of /CDROM/DIR, `expected`
    // entries, once the image in the drive is mounted, the directory opened
    // into `*d` and `before` done with the handle.
    fake::SweepCase listingCase(tagCDFS_DIR **d, size_t expected,
                                std::function<void(tagCDFS_DIR *)> before = nullptr)
    {
        fake::SweepCase c;
        c.setup = [this, d, before] {
            ASSERT_EQ(cdfs_mount(&table), 0u);
            ASSERT_EQ(cdfs_dopen("/CDROM/DIR", d), 0u);
            if (before)
                before(*d);
        };
        c.run = [this, d, expected] {
            std::vector<tagCDFS_DIR_ENTRY_INFO> entries;
            const unsigned long status = list(*d, &entries);
            return uint32_t(status == 0 && entries.size() != expected ? 0xBAD : status);
        };
        c.cleanup = [d] {
            cdfs_dclose(*d);
            cdfs_umount();
        };
        c.allowed = {DFS_IO_ERROR};
        return c;
    }
    std::vector<std::string> names(const std::string &path)
    {
        tagCDFS_DIR *d = nullptr;
        std::vector<std::string> v;
        if (cdfs_dopen(path.c_str(), &d) != 0)
            return {"<dopen failed>"};
        std::vector<tagCDFS_DIR_ENTRY_INFO> entries;
        if (list(d, &entries) != 0)
            v.push_back("<dread failed>");
        for (const tagCDFS_DIR_ENTRY_INFO &e : entries)
            v.push_back(name(e));
        cdfs_dclose(d);
        return v;
    }
};

#endif
