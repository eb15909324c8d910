// The fixture of the tests of files of any size and of zisofs: entries found
// by name through discfs_cdfs_dread and opened with discfs_cdfs_fopen64_entry,
// the handles closed when a test ends.
#ifndef DISCFS_TESTS_CDFS_BIG_FILE_FIXTURE_H
#define DISCFS_TESTS_CDFS_BIG_FILE_FIXTURE_H

#include <string>
#include <vector>

#include <discfs/bigfile.h>

#include "iso_fixture.h"

class BigFileFixture : public IsoFixture {
protected:
    void TearDown() override
    {
        closeAll();
        IsoFixture::TearDown();
    }
    void closeAll()
    {
        for (tagDISCFS_CDFS_FILE64 *f : files_)
            discfs_cdfs_fclose64(f);
        files_.clear();
        cdfs_dclose(dir_);
        dir_ = nullptr;
    }

    // The entry named `name` (version removed) of directory `path`, read on a
    // directory handle the fixture keeps open.
    unsigned long entryNamed(const std::string &path, const std::string &name, tagDISCFS_CDFS_ENTRY *e,
                             tagCDFS_DIR_ENTRY_INFO *info = nullptr)
    {
        cdfs_dclose(dir_);
        dir_ = nullptr;
        unsigned long status = cdfs_dopen(path.c_str(), &dir_);
        if (status != 0)
            return status;
        for (;;) {
            tagCDFS_DIR_ENTRY_INFO i;
            status = discfs_cdfs_dread(dir_, &i, e);
            if (status != 0)
                return status;
            if (IsoFixture::name(i) == name) {
                if (info)
                    *info = i;
                return 0;
            }
        }
    }
    // Opens the entry named `name` of `path` as a file of any size; the
    // fixture closes it.
    unsigned long open64(const std::string &path, const std::string &name, tagDISCFS_CDFS_FILE64 **f)
    {
        *f = nullptr;
        tagDISCFS_CDFS_ENTRY e;
        unsigned long status = entryNamed(path, name, &e);
        if (status != 0)
            return status;
        status = discfs_cdfs_fopen64_entry(dir_, &e, f);
        if (*f)
            files_.push_back(*f);
        return status;
    }
    // Reads `length` bytes at `pos` in reads of `chunk` bytes; the status of
    // the first read that does not deliver, 0 when all came.
    static unsigned long readAt(tagDISCFS_CDFS_FILE64 *f, uint64_t pos, size_t length, size_t chunk,
                                std::vector<uint8_t> *out)
    {
        out->clear();
        unsigned long status = discfs_cdfs_fseek64(f, static_cast<long long>(pos), 0);
        if (status != 0)
            return status;
        std::vector<uint8_t> buf(chunk);
        while (out->size() < length) {
            unsigned long got = 0;
            status = discfs_cdfs_fread64(f, buf.data(), std::min(chunk, length - out->size()), &got);
            out->insert(out->end(), buf.begin(), buf.begin() + long(got));
            if (status != 0)
                return status;
        }
        return 0;
    }

    tagCDFS_DIR *dir_ = nullptr;

private:
    std::vector<tagDISCFS_CDFS_FILE64 *> files_;
};

#endif
