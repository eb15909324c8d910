// zisofs decompression for the tool (the format as the Linux and libarchive
// readers document it): the library hands out the header, each block's
// place in the file and the raw bytes; inflating them with the system zlib
// happens here, in the host, so that the library itself keeps no dependency
// and no heap of its own (zlib's buffers are the tool's).
#include "iso_files.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace dtool {

namespace {

void check(unsigned long status, const std::string &what)
{
    if (status != 0)
        throw DiscError(status, what);
}

class Handle64 {
public:
    explicit Handle64(tagDISCFS_CDFS_FILE64 *handle) : handle_(handle) {}
    ~Handle64() { discfs_cdfs_fclose64(handle_); }
    Handle64(const Handle64 &) = delete;
    Handle64 &operator=(const Handle64 &) = delete;
    tagDISCFS_CDFS_FILE64 *get() const { return handle_; }

    // Up to `length` bytes at the position; 0 at the end.
    size_t read(uint8_t *buffer, size_t length)
    {
        unsigned long got = 0;
        const unsigned long asked = static_cast<unsigned long>(
            std::min<size_t>(length, std::numeric_limits<unsigned long>::max()));
        const unsigned long status = discfs_cdfs_fread64(handle_, buffer, asked, &got);
        if (status == DFS_END_OF_FILE)
            return 0;
        check(status, "read");
        return got;
    }

    void seek(uint64_t offset)
    {
        unsigned long long size = 0;
        check(discfs_cdfs_fsize64(handle_, &size), "size");
        check(discfs_cdfs_fseek64(handle_, static_cast<long long>(std::min(offset, size)), 0), "seek");
    }

    uint64_t size() const
    {
        unsigned long long size = 0;
        check(discfs_cdfs_fsize64(handle_, &size), "size");
        return size;
    }

private:
    tagDISCFS_CDFS_FILE64 *handle_;
};

class File64 : public File {
public:
    explicit File64(tagDISCFS_CDFS_FILE64 *handle) : file_(handle) {}
    size_t read(uint8_t *buffer, size_t length) override { return file_.read(buffer, length); }
    void seek(uint64_t offset) override { file_.seek(offset); }
    uint64_t size() const override { return file_.size(); }

private:
    Handle64 file_;
};

// The uncompressed bytes, one block at a time: block i holds bytes
// i * blockSize onwards, exactly blockSize of them but for the last, which
// holds the rest of the recorded size. A block recorded with no bytes is a
// block of zeros.
class ZisofsFile : public File {
public:
    ZisofsFile(tagDISCFS_CDFS_FILE64 *handle, uint64_t zfSize, uint8_t zfBlockLog) : file_(handle)
    {
        check(discfs_cdfs_zisofs_header(file_.get(), zfSize, zfBlockLog, &zisofs_), "read the zisofs header");
    }

    size_t read(uint8_t *buffer, size_t length) override
    {
        size_t done = 0;
        while (done < length && position_ < zisofs_.qwSize) {
            const uint64_t index = position_ / zisofs_.dwBlockSize;
            if (!decoded_ || *decoded_ != index)
                decode(index);
            const uint64_t within = position_ - index * zisofs_.dwBlockSize;
            const size_t n = size_t(std::min<uint64_t>(length - done, block_.size() - within));
            std::memcpy(buffer + done, block_.data() + within, n);
            done += n;
            position_ += n;
        }
        return done;
    }

    void seek(uint64_t offset) override { position_ = std::min(offset, zisofs_.qwSize); }
    uint64_t size() const override { return zisofs_.qwSize; }

private:
    [[noreturn]] void fail(uint64_t index, const std::string &why) const
    {
        throw DiscError(DFS_BAD_ENTRY, "read",
                        "zisofs block " + std::to_string(index) + " of " + std::to_string(zisofs_.dwBlockCount) +
                            " cannot be decompressed: " + why);
    }

    void decode(uint64_t index)
    {
        decoded_.reset();
        const uint64_t start = index * zisofs_.dwBlockSize;
        const size_t expected = size_t(std::min<uint64_t>(zisofs_.dwBlockSize, zisofs_.qwSize - start));
        unsigned long long offset = 0;
        unsigned long length = 0;
        check(discfs_cdfs_zisofs_block(file_.get(), &zisofs_, static_cast<unsigned long>(index), &offset, &length),
              "read the zisofs block table");
        block_.assign(expected, 0);
        if (length != 0) {
            compressed_.resize(length);
            file_.seek(offset);
            for (size_t got = 0; got < length;) {
                const size_t n = file_.read(compressed_.data() + got, length - got);
                if (n == 0)
                    fail(index, "the file ends inside the block");
                got += n;
            }
            inflateBlock(index, expected);
        }
        decoded_ = index;
    }

    // One zlib stream per block, inflated into the block and one byte more:
    // a stream giving more than the block (a decompression bomb, or a
    // damaged block) or less is refused, so nothing beyond the recorded
    // size is ever produced.
    void inflateBlock(uint64_t index, size_t expected)
    {
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK)
            throw DiscError(DFS_NO_MEMORY, "read", "zlib cannot start inflating");
        std::vector<uint8_t> out(expected + 1);
        stream.next_in = compressed_.data();
        stream.avail_in = uInt(compressed_.size());
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        const int result = inflate(&stream, Z_FINISH);
        const uint64_t produced = stream.total_out;
        const std::string message = stream.msg ? stream.msg : "";
        inflateEnd(&stream);
        if (result == Z_MEM_ERROR)
            throw DiscError(DFS_NO_MEMORY, "read", "zlib ran out of memory");
        if (result != Z_STREAM_END && produced > expected)
            fail(index, "it inflates to more than its " + std::to_string(expected) + " bytes");
        if (result != Z_STREAM_END)
            fail(index, message.empty() ? "the compressed stream is damaged or cut short" : "zlib: " + message);
        if (produced != expected)
            fail(index, "it inflates to " + std::to_string(produced) + " bytes, not " + std::to_string(expected));
        std::memcpy(block_.data(), out.data(), expected);
    }

    Handle64 file_;
    tagDISCFS_ZISOFS zisofs_{};
    uint64_t position_ = 0;
    std::optional<uint64_t> decoded_;
    std::vector<uint8_t> block_;
    std::vector<uint8_t> compressed_;
};

} // namespace

std::unique_ptr<File> makeFile64(tagDISCFS_CDFS_FILE64 *handle) { return std::make_unique<File64>(handle); }

std::unique_ptr<File> makeZisofsFile(tagDISCFS_CDFS_FILE64 *handle, uint64_t zfSize, uint8_t zfBlockLog)
{
    // The handle is closed with the file, also when its header is refused.
    return std::make_unique<ZisofsFile>(handle, zfSize, zfBlockLog);
}

} // namespace dtool
