// The entry extension on a UDF image made by genisoimage: every directory
// listed through discfs_udfs_dread_ex beside udfs_dread_ex, and every file
// opened by its entry gives the record and the bytes of its path open.
#include <cstring>
#include <memory>

#include <discfs/entries.h>

#include "host_fixture.h"
#include "interop/source_tree.h"
#include "support/udf_records.h"
#include "support/udf_tree_builder.h"

namespace {

namespace fs = std::filesystem;

// Mounts a genisoimage UDF bridge image and checks that two ways of reaching each file agree. The
// test body builds a source tree, has the image made, hands it to the fixture's drive and mounts
// it; walk() then recurses from the root with the mounted volume in `vol`. In each directory two
// listings advance in step, and the entry from one opens the same file that the joined path opens.
class UdfEntriesInterop : public HostFixture {
protected:
    std::vector<uint8_t> readAll(unsigned long h)
    {
        std::vector<uint8_t> out;
        std::vector<unsigned char> buf(65536);
        unsigned long n = 0;
        // A nonzero status ends the loop just as end of file does, so the caller gets the bytes
        // read up to then.
        while (udfs_fread_ex(vol, h, buf.data(), unsigned(buf.size()), &n) == 0 && n != 0)
            out.insert(out.end(), buf.begin(), buf.begin() + n);
        return out;
    }

    // Lists `path` both ways, opens each file both ways and descends into
    // each subdirectory; the files opened are counted in `files`.
    void walk(const std::u16string &path, size_t &files)
    {
        auto w = udft::widePath(path);
        // Two handles on one directory, because each keeps its own read position and both listings
        // must start at the first entry.
        unsigned long a = 0, b = 0;
        ASSERT_EQ(udfs_dopen_ex(vol, w.data(), &a), 0u);
        ASSERT_EQ(udfs_dopen_ex(vol, w.data(), &b), 0u);
        for (unsigned long long index = 0;; ++index) {
            tagUDFS_DIR_ENTRY_INFO want, got;
            tagDISCFS_UDFS_ENTRY entry;
            const unsigned long status = udfs_dread_ex(vol, a, &want);
            ASSERT_EQ(discfs_udfs_dread_ex(vol, b, &got, &entry), status);
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0);
            if (status == 1)
                break;
            ASSERT_EQ(status, 0u);
            // The parent entry takes an index too, so this check comes before anything is skipped.
            ASSERT_EQ(entry.qwIndex, index);
            // dwNameLen counts bytes, so a 10-character name has length 20 and gives 10 UTF-16
            // units.
            const std::u16string child = path + u"/" + udft::wideText(want.abName, want.dwNameLen / 2);
            const std::string what(child.begin(), child.end());
            // Bit 8 marks the parent entry, which can carry the directory bit 2 as well; tested
            // second, it would send the walk back upwards without end.
            if (entry.bCharacteristics & 8)
                continue;
            if (entry.bCharacteristics & 2) {
                walk(child, files);
                continue;
            }
            auto cw = udft::widePath(child);
            unsigned long byPath = 0, byEntry = 0;
            ASSERT_EQ(udfs_fopen_ex(vol, cw.data(), &byPath), 0u) << what;
            ASSERT_EQ(discfs_udfs_fopen_entry_ex(vol, &entry, &byEntry), 0u) << what;
            // The handles are addresses of the open file records, compared here before readAll()
            // moves their positions.
            udfr::expectSameRecord(reinterpret_cast<tagUDFS_FILE *>(byPath),
                                   reinterpret_cast<tagUDFS_FILE *>(byEntry), what);
            EXPECT_EQ(readAll(byEntry), readAll(byPath)) << what;
            EXPECT_EQ(udfs_fclose_ex(vol, byPath), 0u);
            EXPECT_EQ(udfs_fclose_ex(vol, byEntry), 0u);
            ++files;
        }
        EXPECT_EQ(udfs_dclose_ex(vol, a), 0u);
        EXPECT_EQ(udfs_dclose_ex(vol, b), 0u);
    }

    CUdfsVol *vol = nullptr;
};

TEST_F(UdfEntriesInterop, EveryFileOfAGenisoimageBridgeOpensByItsEntryAsByPath)
{
    interop::ScratchDir scratch("udf-entries");
    const fs::path src = scratch / "src";
    interop::writeFile(src / "readme.txt", interop::patternBytes(1234, 1));
    interop::writeFile(src / "empty", {});
    interop::writeFile(src / "media" / "big.bin", interop::patternBytes(2 * 1024 * 1024 + 777, 2));
    interop::writeFile(src / "\xE6\x97\xA5\xE6\x9C\xAC" / "\xC5\xBC\xC3\xB3\xC5\x82w.txt",
                       interop::patternBytes(99, 3));
    // Sizes step by 7 from 0 to 2793 bytes, so files from number 293 (2051 bytes) need a second
    // 2048-byte block.
    for (int i = 0; i < 400; ++i)
        interop::writeFile(src / "many" / ("entry_with_a_longer_name_" + std::to_string(i)),
                           interop::patternBytes(size_t(i * 7), unsigned(i)));
    const fs::path image = scratch / "bridge.iso";
    interop::make({"genisoimage", "-quiet", "-udf", "-J", "-R", "-input-charset", "utf-8", "-o", image.string(),
                   src.string()},
                  scratch / "log");
    drive.setImage(interop::readFile(image));
    std::unique_ptr<CUdfsVol, void (*)(CUdfsVol *)> owner(udfs_create_vol(), udfs_delete_vol);
    vol = owner.get();
    ASSERT_EQ(udfs_mount_ex(vol, &table), 0u);
    size_t files = 0;
    walk(u"/CDROM", files);
    // 400 in "many" plus four others; an ASSERT in a nested walk() ends only that call, and the
    // count then falls short.
    EXPECT_EQ(files, 404u);
    // The volume must be deleted before the heap check, since it holds host blocks while it lives.
    owner.reset();
    EXPECT_EQ(heap.liveBlocks(), 0u) << "every block is back with the host";
}

} // namespace
