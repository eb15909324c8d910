// UDF images populated by independent tools, read back through the udfs_*_ex
// functions and compared with the trees they were made from: every directory
// listing, every byte of every file.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <discfs/udfs.h>

#include "host_fixture.h"
#include "interop/source_tree.h"
#include "support/udf_tree_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// UTF-8 (as the file system holds names) to UTF-16, BMP only.
std::u16string utf16(const std::string &s)
{
    // The lead byte alone fixes the length of a sequence: below 0x80 one byte, 110xxxxx two,
    // anything else three. Continuation bytes are read by index, so a name must hold complete
    // sequences.
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            i += 1;
        } else if ((c & 0xE0) == 0xC0) {
            // Five bits come from the lead byte and six from the next: C5 BC gives 5 << 6 | 0x3C,
            // which is 0x017C.
            out.push_back(char16_t(((c & 0x1F) << 6) | (s[i + 1] & 0x3F)));
            i += 2;
        } else {
            // Four, six and six bits are joined: E6 97 A5 gives 0x6000 | 0x05C0 | 0x25, which is
            // 0x65E5.
            out.push_back(char16_t(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)));
            i += 3;
        }
    }
    return out;
}

using udft::widePath;
using udft::wideText;

// The source tree every tool is given: subdirectories, names beyond ASCII,
// an empty file, a file of several megabytes, a directory of 300 entries.
void writeSourceTree(const fs::path &root)
{
    interop::writeFile(root / "readme.txt", interop::patternBytes(1234, 1));
    interop::writeFile(root / "empty", {});
    // The 777 extra bytes keep the size off a multiple of 2048 and of the 65536-byte read buffer,
    // so the file ends in a partly used sector and a short read.
    interop::writeFile(root / "media" / "big.bin", interop::patternBytes(3 * 1024 * 1024 + 777, 2));
    interop::writeFile(root / "media" / "deeper" / "\xC5\xBC\xC3\xB3\xC5\x82w.txt", interop::patternBytes(99, 3));
    interop::writeFile(root / "\xE6\x97\xA5\xE6\x9C\xAC" / "note", interop::patternBytes(4000, 4));
    // Sizes run from 0 bytes for entry0 to 3887 for entry299, and pass one 2048-byte sector from
    // entry158 (2054 bytes) on.
    for (int i = 0; i < 300; ++i)
        interop::writeFile(root / "many" / ("entry" + std::to_string(i)), interop::patternBytes(size_t(i * 13), i));
}

// Owns one mounted volume per test. A test calls mountImage once and then compareTree, and
// TearDown releases the volume.
class UdfInterop : public HostFixture {
protected:
    void TearDown() override
    {
        // A test that skips or fails before mounting leaves vol null, and there is nothing to
        // delete.
        if (vol)
            udfs_delete_vol(vol);
        // Counted only after the volume is gone, since a live volume may still hold blocks; any
        // block left now is a leak.
        EXPECT_EQ(heap.liveBlocks(), 0u);
        HostFixture::TearDown();
    }

    void mountImage(const fs::path &image, uint32_t sectorSize = 2048)
    {
        // Sector size and image are both in place before the mount, which reads through the drive.
        drive.sectorSize = sectorSize;
        drive.setImage(interop::readFile(image));
        // Stored in the member before the mount is checked, so TearDown also deletes a volume
        // whose mount failed.
        vol = udfs_create_vol();
        ASSERT_EQ(udfs_mount_ex(vol, &table), 0u);
    }

    Bytes readFile(const std::u16string &path)
    {
        auto w = widePath(path);
        unsigned long h = 0;
        // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void.
        EXPECT_EQ(udfs_fopen_ex(vol, w.data(), &h), 0u) << std::string(path.begin(), path.end());
        Bytes out;
        // A handle still at zero means that no file was opened: the result is empty, and neither
        // read nor close is tried.
        if (!h)
            return out;
        std::vector<unsigned char> buf(65536);
        // Only a read that yields zero bytes ends the loop, so a short read is appended and
        // reading goes on. Resetting n on each pass also ends it when a failing read sets no
        // count.
        for (;;) {
            unsigned long n = 0;
            EXPECT_EQ(udfs_fread_ex(vol, h, buf.data(), unsigned(buf.size()), &n), 0u);
            if (n == 0)
                break;
            out.insert(out.end(), buf.begin(), buf.begin() + n);
        }
        EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
        return out;
    }

    // Compares the directory at `path` (and below) with `source`.
    void compareTree(const fs::path &source, const std::u16string &path)
    {
        // Keyed by UTF-16 names, the form the volume's names take below, so both maps can be
        // matched directly whatever order the entries come in.
        std::map<std::u16string, fs::directory_entry> want;
        for (const auto &e : fs::directory_iterator(source))
            want[utf16(e.path().filename().string())] = e;

        auto w = widePath(path);
        unsigned long h = 0;
        ASSERT_EQ(udfs_dopen_ex(vol, w.data(), &h), 0u) << std::string(path.begin(), path.end());
        std::map<std::u16string, tagUDFS_DIR_ENTRY_INFO> got;
        for (;;) {
            tagUDFS_DIR_ENTRY_INFO info;
            const unsigned long status = udfs_dread_ex(vol, h, &info);
            // Status 1 marks the end of the listing; any other nonzero status is a failure.
            if (status == 1)
                break;
            ASSERT_EQ(status, 0u);
            // dwNameLen counts bytes, so half of it is the number of UTF-16 units.
            const std::u16string name = wideText(info.abName, info.dwNameLen / 2);
            // The directory iterator of the host never reports "..", so it is dropped here to keep
            // the two counts comparable.
            if (name != u"..")
                got[name] = info;
        }
        // Closed before descending, so the recursion holds no directory handle open per level.
        EXPECT_EQ(udfs_dclose_ex(vol, h), 0u);
        // With equal counts, finding each wanted name below also proves that the volume shows no
        // extra names.
        ASSERT_EQ(got.size(), want.size()) << source;
        for (const auto &[name, entry] : want) {
            auto it = got.find(name);
            ASSERT_NE(it, got.end()) << entry.path();
            const std::u16string child = path + u"/" + name;
            // A bDirectory value of 2 stands for a directory. The size is checked from the
            // listing, apart from the bytes read through a file handle.
            EXPECT_EQ(it->second.bDirectory == 2, entry.is_directory()) << entry.path();
            if (entry.is_directory()) {
                compareTree(entry.path(), child);
            } else {
                EXPECT_EQ(it->second.qwSize, entry.file_size()) << entry.path();
                EXPECT_EQ(readFile(child), interop::readFile(entry.path())) << entry.path();
            }
        }
    }

    CUdfsVol *vol = nullptr;
};

TEST_F(UdfInterop, AGenisoimageUdfBridgeReproducesItsSourceTree)
{
    interop::ScratchDir scratch("udf-genisoimage");
    writeSourceTree(scratch / "src");
    const fs::path image = scratch / "bridge.iso";
    // The source names are UTF-8 bytes, so the input character set is stated and does not depend
    // on the locale of the machine.
    interop::make({"genisoimage", "-quiet", "-udf", "-J", "-R", "-input-charset", "utf-8", "-o", image.string(),
                   (scratch / "src").string()},
                  scratch / "log");
    mountImage(image);
    compareTree(scratch / "src", u"/CDROM");
}

// mkudffs formats, udfclient fills through its shell. udfclient cannot add
// entries to some formats; those combinations are reported as skipped and
// are covered by the image builder's tests of every partition kind.
struct FilledCase {
    const char *media;
    const char *revision;
};

class UdfclientFilled : public UdfInterop, public ::testing::WithParamInterface<FilledCase> {};

// udfclient takes seconds per run even when it fills nothing: once it has
// failed to fill one image, the other combinations are not tried again.
bool g_udfclientFailed = false;

// Each step that can end in a skip comes before the mount, so a skipped case leaves no volume
// behind.
TEST_P(UdfclientFilled, ReproducesItsSourceTree)
{
    if (g_udfclientFailed)
        GTEST_SKIP() << "udfclient could not fill an earlier image on this machine";
    interop::ScratchDir scratch("udf-udfclient");
    writeSourceTree(scratch / "src");
    const fs::path image = scratch / "image.udf";
    interop::make({"mkudffs", std::string("--media-type=") + GetParam().media,
                   std::string("--udfrev=") + GetParam().revision, "--new-file", image.string(), "3000"},
                  scratch / "log");
    // The shell of udfclient: copy every top-level entry from the source.
    std::string script = "lcd " + (scratch / "src").string() + "\nmput";
    // Names are quoted one by one and given without a path, relative to the directory that lcd
    // selected.
    for (const auto &e : fs::directory_iterator(scratch / "src"))
        script += " \"" + e.path().filename().string() + "\"";
    script += "\nsync\nquit\n";
    interop::writeFile(scratch / "script", Bytes(script.begin(), script.end()));
    const std::string command = "udfclient -W " + image.string() + " < " + (scratch / "script").string() +
                                " > " + (scratch / "udfclient.log").string() + " 2>&1";
    // Set before the run and cleared only once the log has passed, so each skip in between leaves
    // it set for the later cases. A mismatch found by compareTree does not set it.
    g_udfclientFailed = true;
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "udfclient could not be run on this image";
    const std::string log = interop::readText(scratch / "udfclient.log");
    // A zero exit status is not taken as proof of a filled image; the log, which holds both output
    // streams, is searched for these messages too.
    if (log.find("couldn't add new file entry") != std::string::npos ||
        log.find("Failure to open device") != std::string::npos ||
        log.find("UDF sessions : No") != std::string::npos)
        GTEST_SKIP() << "udfclient cannot fill a " << GetParam().media << " image of revision "
                     << GetParam().revision;
    g_udfclientFailed = false;
    mountImage(image);
    compareTree(scratch / "src", u"/CDROM");
}

INSTANTIATE_TEST_SUITE_P(Revisions, UdfclientFilled,
                         ::testing::Values(FilledCase{"hd", "1.02"}, FilledCase{"hd", "1.50"},
                                           FilledCase{"hd", "2.00"}, FilledCase{"hd", "2.01"},
                                           FilledCase{"cdrw", "2.01"}, FilledCase{"dvdrw", "2.01"},
                                           FilledCase{"cdr", "2.01"}, FilledCase{"cdr", "2.50"},
                                           FilledCase{"bdr", "2.60"}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // dot is removed: "hd" with "1.02" becomes hd_102.
                             std::string r = info.param.revision;
                             r.erase(r.find('.'), 1);
                             return std::string(info.param.media) + "_" + r;
                         });

} // namespace
