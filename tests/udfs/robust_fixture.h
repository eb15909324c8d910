// The fixture of the UDF robustness tests: one small volume of any partition
// kind, and every public call run on it with its status checked against the
// ones the function documents and its work against what the medium allows.
#ifndef DISCFS_TESTS_UDFS_ROBUST_FIXTURE_H
#define DISCFS_TESTS_UDFS_ROBUST_FIXTURE_H

#include <algorithm>
#include <set>
#include <string>

#include "udfs/files_fixture.h"

class UdfRobust : public UdfFiles {
public:
    using Statuses = std::set<unsigned long>;

    // The statuses each exported function documents.
    static const Statuses &mountStatuses()
    {
        static const Statuses s{0, 2, 3, 13, 14, 15, 16, 17, 18, 19};
        return s;
    }
    static const Statuses &openStatuses()
    {
        static const Statuses s{0, 2, 3, 5, 6, 11, 13, 14, 15, 16, 17, 18, 19};
        return s;
    }
    static const Statuses &readStatuses()
    {
        static const Statuses s{0, 8, 9, 13, 14, 15, 18};
        return s;
    }
    // A file of descriptor type 4 to 7 opens, and its handle is refused by
    // every method that positions or reads (8).
    static const Statuses &seekStatuses()
    {
        static const Statuses s{0, 8, 9};
        return s;
    }
    static const Statuses &positionStatuses()
    {
        static const Statuses s{0, 8};
        return s;
    }
    static const Statuses &startStatuses()
    {
        static const Statuses s{0, 6, 8, 14, 15, 18};
        return s;
    }
    static const Statuses &dirReadStatuses()
    {
        static const Statuses s{0, 1, 2, 13, 14, 15, 17, 18, 19};
        return s;
    }
    static const Statuses &dirSeekStatuses()
    {
        static const Statuses s{0, 1, 13, 14, 15};
        return s;
    }

    static const char *kindName(udfb::PartitionKind k)
    {
        switch (k) {
        case udfb::PartitionKind::Physical: return "physical";
        case udfb::PartitionKind::Sparable: return "sparable";
        case udfb::PartitionKind::Virtual: return "virtual";
        case udfb::PartitionKind::Metadata: return "metadata";
        }
        return "?";
    }

    static udfb::UdfOptions volumeOptions(udfb::PartitionKind kind, uint32_t sectorSize = 2048,
                                          uint32_t blockSize = 0)
    {
        udfb::UdfOptions o;
        o.kind = kind;
        // UDF 2.50 asks a single rewritable partition for a metadata map.
        o.revision = kind == udfb::PartitionKind::Physical || kind == udfb::PartitionKind::Sparable ? 0x0201 : 0x0250;
        o.sectorSize = sectorSize;
        o.blockSize = blockSize;
        o.sectors = 1024 * 2048 / sectorSize;
        o.partitionStart = 272 * 2048 / sectorSize;
        o.sparing = {{64, 900 * 2048 / sectorSize}};
        return o;
    }
    // Logical blocks (file partition) of the small volume's structures.
    struct Blocks {
        uint32_t root = 0, dir = 0, dirData = 0, big = 0, bigData = 0, emb = 0, small = 0;
    };
    // DIR holds 40 files; BIG is five blocks and 7 bytes in three extents;
    // EMB is 100 bytes embedded in its entry.
    static udft::TreeBuilder smallVolume(const udfb::UdfOptions &o, Blocks *where = nullptr)
    {
        udft::TreeBuilder t(o);
        const uint32_t L = t.L();
        const Bytes big = pattern(5 * L + 7, 5);
        const uint32_t first = t.data(big);
        udfb::EntryShape s;
        s.adType = 0;
        s.informationLength = big.size();
        s.descriptors = t.ad(udft::Ad::Short, 2 * L, first);
        for (const Bytes &a : {t.ad(udft::Ad::Short, 2 * L, first + 2), t.ad(udft::Ad::Short, L + 7, first + 4)})
            s.descriptors.insert(s.descriptors.end(), a.begin(), a.end());
        const uint32_t bigEntry = t.entry(s);
        const uint32_t emb = t.embeddedFile(pattern(100, 6));
        const uint32_t small = t.file(pattern(10, 7));
        std::vector<udft::Fid> fids{udft::parentFid(0)};
        for (int i = 0; i < 40; ++i)
            fids.push_back(udft::fileFid("F" + std::to_string(100 + i), small));
        const uint32_t dir = t.directory(fids);
        const uint32_t root = t.directory({udft::parentFid(0), udft::dirFid("DIR", dir),
                                           udft::fileFid("BIG", bigEntry), udft::fileFid("EMB", emb)});
        t.root(root);
        if (where)
            *where = Blocks{root, dir, dir - 1, bigEntry, first, emb, small};
        return t;
    }
    static udft::TreeBuilder smallVolume(udfb::PartitionKind kind) { return smallVolume(volumeOptions(kind)); }

protected:
    void serve(const udfb::UdfImage &img)
    {
        drive.sectorSize = img.layout.B;
        drive.setImage(img.bytes);
        drive.secondImage.clear();
    }

    // Runs one call and records its packet commands, device sectors read and
    // peak host bytes above what was live before it.
    struct Cost {
        uint64_t commands = 0, sectors = 0, heap = 0;
    };
    template <class F> unsigned long measured(F call, Cost *cost)
    {
        const uint64_t commands = drive.commandCount(), sectors = drive.sectorsTransferred();
        const uint64_t base = heap.liveBytes();
        heap.resetPeak();
        const unsigned long status = call();
        cost->commands = drive.commandCount() - commands;
        cost->sectors = drive.sectorsTransferred() - sectors;
        cost->heap = heap.peakBytes() - base;
        return status;
    }

    // Every host block carries the helper's offset byte rounded to 4.
    static constexpr uint64_t kHeader = 4;
    // The helper object with its 2060-byte buffer (or one device sector)
    // and its 64 KiB default cache block.
    uint64_t helperBytes() const { return 4156 + std::max<uint64_t>(2060, drive.sectorSize) + 65536 + 3 * kHeader; }
    uint64_t mediumSectors() const { return drive.sectorCount(); }

    // The work a mount may do: recognition reads each sector once at most,
    // the anchor search at most 59 scan steps and the fixed places, each of
    // the two sequences two passes of at most 64 pointers and their extents,
    // the file set at most 64 Next Extents; each chain hop costs one command.
    // Host bytes: the helper, the kept descriptors (512 for the primary, each
    // partition and each file set descriptor; 440 + MT_L up to 64 KiB for
    // each logical volume), the working buffer, and a VAT (at most the
    // medium) or a sparing table (at most 56 + 8 x 65535 bytes).
    uint64_t mountCommandBound() const
    {
        return mediumSectors() + 64 + 2 * 2 * (64 + 1) * 2 + (64 + 1) + 8;
    }
    uint64_t mountHeapBound() const
    {
        const uint64_t vat = std::min<uint64_t>(mediumSectors() * drive.sectorSize, 256ull << 20) + 160;
        const uint64_t sparing = 56 + 8 * 65535ull + 4;
        return helperBytes() + 2 * 65536 + 64 * 512 + std::max(vat, sparing) + 64 * kHeader;
    }

    // Opens, reads, seeks, describes and lists everything the small volume
    // holds, through the multi-volume family, checking each status, the
    // handles and the work; then the volume is deleted and nothing may be
    // left. Returns the mount status.
    unsigned long everyCall()
    {
        Cost cost;
        vol = udfs_create_vol();
        const unsigned long mounted = measured([&] { return udfs_mount_ex(vol, &table); }, &cost);
        EXPECT_TRUE(mountStatuses().count(mounted)) << "udfs_mount_ex " << mounted;
        EXPECT_LE(cost.commands, mountCommandBound()) << "udfs_mount_ex";
        EXPECT_LE(cost.heap, mountHeapBound()) << "udfs_mount_ex";
        mountCost = cost;
        if (mounted == 0)
            walkVolume();
        udfs_delete_vol(vol);
        vol = nullptr;
        EXPECT_EQ(heap.liveBlocks(), 0u) << "host blocks outlive the volume";
        for (const fake::Command &c : drive.commands)
            EXPECT_TRUE(c.opcode == 0x25 || c.opcode == 0x28 || c.opcode == 0x51 || c.opcode == 0x52)
                << fake::describe(c);
        return mounted;
    }

    // The public calls after a mount. A lookup walks the medium at most
    // twice (directory data, then entries) per path component; a read
    // transfers at most the file's blocks and one per extent besides.
    void walkVolume()
    {
        const uint32_t L = vol->m_dwBlockSize ? vol->GetLSSize() : 2048;
        const uint64_t walk = 2 * mediumSectors() + 16;
        // An open keeps the 106-byte record, the name and the descriptors
        // (at most one entry's L_AD), and needs the entry (16 + CRC Length,
        // at most 64 KiB + 16), a directory block and extent lists.
        const uint64_t openHeap = 106 + 256 + L + (65536 + 16) + 2 * L + 4096 + 16 * kHeader;
        for (const char *path : {"/CDROM/BIG", "/CDROM/EMB", "/CDROM/DIR/F139", "/CDROM/NONE"}) {
            SCOPED_TRACE(path);
            unsigned long h = 0;
            Cost cost;
            const unsigned long opened = measured([&] { return open(path, h); }, &cost);
            EXPECT_TRUE(openStatuses().count(opened)) << "udfs_fopen_ex " << opened;
            EXPECT_EQ(h != 0, opened == 0) << "a handle with a failure";
            EXPECT_LE(cost.commands, 3 * walk);
            EXPECT_LE(cost.heap, openHeap);
            if (!h)
                continue;
            const tagUDFS_FILE *f = reinterpret_cast<const tagUDFS_FILE *>(h);
            const uint64_t size = f->qwSize;
            std::vector<unsigned char> buf(size_t(std::min<uint64_t>(size, 1 << 20)) + 1);
            unsigned long got = 0;
            const unsigned long read =
                measured([&] { return udfs_fread_ex(vol, h, buf.data(), unsigned(buf.size() - 1), &got); }, &cost);
            EXPECT_TRUE(readStatuses().count(read)) << "udfs_fread_ex " << read;
            EXPECT_LE(got, buf.size() - 1);
            EXPECT_LE(cost.sectors, (got + L - 1) / L * (L / drive.sectorSize) + 2 * 64);
            EXPECT_LE(cost.heap, 4096 + 2 * kHeader) << "a read keeps at most an extent list";
            EXPECT_TRUE(seekStatuses().count(udfs_fseek_ex(vol, h, 1, 0)));
            EXPECT_TRUE(readStatuses().count(udfs_fread_ex(vol, h, buf.data(), 3, &got)));
            unsigned long long at = 0, total = 0;
            unsigned long eof = 0, sector = 0;
            EXPECT_TRUE(seekStatuses().count(udfs_fseek_ex(vol, h, 0, 2)));
            const unsigned long told = udfs_ftell_ex(vol, h, &at), sized = udfs_fsize_ex(vol, h, &total);
            EXPECT_TRUE(positionStatuses().count(told));
            EXPECT_TRUE(positionStatuses().count(sized));
            EXPECT_TRUE(positionStatuses().count(udfs_feof_ex(vol, h, &eof)));
            EXPECT_LE(at, total);
            tagUDFS_FILE_INFO info;
            EXPECT_EQ(udfs_fstats_ex(vol, h, &info), 0u);
            if (sized == 0) {
                EXPECT_EQ(info.qwSize, total);
            }
            EXPECT_TRUE(startStatuses().count(udfs_fgetstartlogicaladdress_ex(vol, h, &sector)));
            EXPECT_EQ(udfs_fclose_ex(vol, h), 0u);
        }
        for (const char *path : {"/CDROM", "/CDROM/DIR"}) {
            SCOPED_TRACE(path);
            unsigned long d = 0;
            Cost cost;
            const unsigned long opened = measured([&] { return openDir(path, d); }, &cost);
            EXPECT_TRUE(openStatuses().count(opened)) << "udfs_dopen_ex " << opened;
            EXPECT_EQ(d != 0, opened == 0) << "a handle with a failure";
            EXPECT_LE(cost.commands, 3 * walk);
            EXPECT_LE(cost.heap, openHeap);
            if (!d)
                continue;
            unsigned long status = 0;
            int entries = 0;
            for (; status == 0 && entries < 200; ++entries) {
                tagUDFS_DIR_ENTRY_INFO info;
                status = measured([&] { return udfs_dread_ex(vol, d, &info); }, &cost);
                EXPECT_LE(cost.commands, walk) << "entry " << entries;
                EXPECT_LE(cost.heap, (65536 + 16) + L + 4096 + 4 * kHeader) << "entry " << entries;
            }
            EXPECT_TRUE(dirReadStatuses().count(status)) << "udfs_dread_ex " << status;
            EXPECT_NE(status, 0u) << "the listing never ended";
            EXPECT_TRUE(dirSeekStatuses().count(udfs_dseek_ex(vol, d, 3)));
            tagUDFS_DIR_ENTRY_INFO info;
            EXPECT_TRUE(dirReadStatuses().count(udfs_dread_ex(vol, d, &info)));
            EXPECT_EQ(udfs_dclose_ex(vol, d), 0u);
        }
    }

    Cost mountCost;
};

#endif
