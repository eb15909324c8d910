// Thread safety for real: host lock callbacks over a std::mutex serialise
// many readers of one volume, and two volumes on two drives run side by side.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "udfs/files_fixture.h"

namespace {

using udft::Ad;
using udft::fileFid;
using udft::parentFid;

// Lock handles are indices into a table of real mutexes; each lock call also
// checks that no two threads are ever inside one volume at once.
struct Locks {
    // Guards the growth of the two vectors in createLock(). lock() and unlock() index them without
    // taking it, so handles must be created before the reader threads start.
    std::mutex table;
    // Held by pointer because a std::mutex cannot be moved when the vector grows.
    std::vector<std::unique_ptr<std::mutex>> mutexes;
    // For each handle, the number of threads now between lock() and unlock().
    std::vector<std::unique_ptr<std::atomic<int>>> inside;
    std::atomic<int> overlaps{0}, locks{0}, destroyed{0};
};
// Global because the callbacks are plain functions that receive at most a handle. Handles and
// counts therefore carry over from one test to the next.
Locks g_locks;

unsigned long createLock()
{
    std::lock_guard<std::mutex> g(g_locks.table);
    g_locks.mutexes.emplace_back(new std::mutex);
    g_locks.inside.emplace_back(new std::atomic<int>(0));
    // The size after insertion is the handle, so the first one is 1 and its index is the handle
    // minus 1; 0 is never given out.
    return g_locks.mutexes.size();
}
// Only counts. The mutex stays in the table, since removing it would shift the indices behind
// other handles.
void destroyLock(unsigned long) { ++g_locks.destroyed; }
void lock(unsigned long h)
{
    g_locks.mutexes[h - 1]->lock();
    // Counted after the mutex is taken: a previous value other than 0 means another thread is
    // still inside under the same handle.
    if (g_locks.inside[h - 1]->fetch_add(1) != 0)
        ++g_locks.overlaps;
    ++g_locks.locks;
}
void unlock(unsigned long h)
{
    // Must come before the mutex is released; otherwise the next thread could enter, still find 1
    // and count an overlap that never happened.
    g_locks.inside[h - 1]->fetch_sub(1);
    g_locks.mutexes[h - 1]->unlock();
}

tagCDFS_UDF_THREADS_CALLBACK_TABLE lockTable() { return {createLock, destroyLock, lock, unlock}; }

// Files of different sizes and descriptor forms.
udfb::UdfImage buildFiles(int count, std::vector<Bytes> &contents, unsigned seed)
{
    udft::TreeBuilder t([] {
        udfb::UdfOptions o;
        o.sectors = 4096;
        return o;
    }());
    std::vector<udft::Fid> fids{parentFid(0)};
    for (int i = 0; i < count; ++i) {
        // Sizes grow by 977 and wrap at 20000: file 20 has 20040 bytes, file 21 has 500 + 517 =
        // 1017.
        Bytes d(size_t(500 + i * 977 % 20000));
        // The pattern repeats after 253 bytes, which does not divide 2048, so a block read from
        // the wrong place differs. The file number and the seed shift it, so a mix-up of files or
        // volumes shows as well.
        for (size_t k = 0; k < d.size(); ++k)
            d[k] = uint8_t((k * 13 + i * 101 + seed) % 253);
        const Ad form = Ad(i % 3);
        fids.push_back(fileFid("F" + std::to_string(i), i % 5 == 4 && d.size() < 1500 ? t.embeddedFile(d)
                                                                                     : t.file(d, form, 4096)));
        // Appended in step with the names, so contents[i] is what file F<i> must read back as.
        contents.push_back(d);
    }
    t.root(t.directory(fids));
    return t.build();
}

class FileThreads : public UdfFiles {};

TEST_F(FileThreads, ManyReadersOfOneLockedVolumeSeeEveryByte)
{
    std::vector<Bytes> contents;
    image = buildFiles(24, contents, 1);
    drive.setImage(image.bytes);
    vol = udfs_create_vol();
    tagCDFS_UDF_THREADS_CALLBACK_TABLE locks = lockTable();
    // The lock callbacks are installed before the mount and before any reader thread exists.
    ASSERT_EQ(udfs_threadSafe_ex(vol, &locks), 0u);
    ASSERT_EQ(udfs_mount_ex(vol, &table), 0u);
    // Reset after the mount, so both counts cover the readers only.
    g_locks.overlaps = 0;
    g_locks.locks = 0;

    // The threads only count failures; the main thread checks the total after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int th = 0; th < 6; ++th) {
        threads.emplace_back([&, th] {
            for (int round = 0; round < 4; ++round) {
                // Threads 0 and 3 read the even files, 1 and 4 the odd ones, 2 and 5 the even ones
                // from F2 on, so each file has at least two readers.
                for (size_t i = th % 3; i < contents.size(); i += 2) {
                    unsigned long h = 0;
                    if (open("/CDROM/F" + std::to_string(i), h) != 0) {
                        ++wrong;
                        continue;
                    }
                    Bytes got;
                    // 1031 does not divide 2048, so reads straddle block edges: the second one
                    // covers bytes 1031 to 2061.
                    unsigned char buf[1031];
                    for (;;) {
                        unsigned long n = 0;
                        if (udfs_fread_ex(vol, h, buf, sizeof buf, &n) != 0)
                            ++wrong;
                        if (n == 0)
                            break;
                        got.insert(got.end(), buf, buf + n);
                    }
                    if (got != contents[i])
                        ++wrong;
                    if (udfs_fclose_ex(vol, h) != 0)
                        ++wrong;
                }
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(g_locks.overlaps, 0) << "every method ran alone inside the volume";
    // The readers make 280 passes over a file, each with an open, at least two reads and a close,
    // which is at least 1120 calls.
    EXPECT_GT(g_locks.locks, 1000);
    // The counter spans tests, so only its change across the deletion is checked.
    const int destroyed = g_locks.destroyed;
    udfs_delete_vol(vol);
    vol = nullptr;
    EXPECT_EQ(g_locks.destroyed, destroyed + 1);
}

TEST_F(FileThreads, TwoVolumesOnTwoDrivesRunSideBySide)
{
    fake::FakeDrive second(2048);
    std::vector<Bytes> a, b;
    image = buildFiles(10, a, 7);
    drive.setImage(image.bytes);
    // Another seed gives files of the same names and sizes but other bytes, so data taken from the
    // wrong drive is noticed.
    const udfb::UdfImage other = buildFiles(10, b, 9);
    second.setImage(other.bytes);
    tagCDFS_UDF_CALLBACK_TABLE otherTable = second.table(heap.mallocFunction(), heap.freeFunction());

    CUdfsVol *v1 = udfs_create_vol(), *v2 = udfs_create_vol();
    // Both volumes use the same callbacks. Overlaps are counted per handle, so two threads in
    // different volumes do not count as one.
    tagCDFS_UDF_THREADS_CALLBACK_TABLE locks = lockTable();
    ASSERT_EQ(udfs_threadSafe_ex(v1, &locks), 0u);
    ASSERT_EQ(udfs_threadSafe_ex(v2, &locks), 0u);
    ASSERT_EQ(udfs_mount_ex(v1, &table), 0u);
    ASSERT_EQ(udfs_mount_ex(v2, &otherTable), 0u);

    std::atomic<int> wrong{0};
    auto reader = [&](CUdfsVol *v, const std::vector<Bytes> &want) {
        for (int round = 0; round < 10; ++round) {
            for (size_t i = 0; i < want.size(); ++i) {
                auto path = udft::widePath("/CDROM/F" + std::to_string(i));
                unsigned long h = 0;
                if (udfs_fopen_ex(v, path.data(), &h) != 0) {
                    ++wrong;
                    continue;
                }
                // Ten bytes more than the file holds, so the read must stop at the end of the file
                // and report the exact size.
                Bytes got(want[i].size() + 10);
                unsigned long n = 0;
                if (udfs_fread_ex(v, h, got.data(), unsigned(got.size()), &n) != 0 || n != want[i].size())
                    ++wrong;
                got.resize(n);
                if (got != want[i])
                    ++wrong;
                udfs_fclose_ex(v, h);
            }
        }
    };
    // Two threads per volume, so there is contention within each volume as well as parallel work
    // across them. std::cref keeps std::thread from copying the expected contents.
    std::thread t1(reader, v1, std::cref(a)), t2(reader, v2, std::cref(b)), t3(reader, v1, std::cref(a)),
        t4(reader, v2, std::cref(b));
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(g_locks.overlaps, 0);
    EXPECT_GT(second.commandCount(), 0u);
    udfs_delete_vol(v1);
    udfs_delete_vol(v2);
    // This drive is local to the test, so its violations are reported here.
    for (const std::string &v : second.violations)
        ADD_FAILURE() << "second drive: " << v;
}

} // namespace
