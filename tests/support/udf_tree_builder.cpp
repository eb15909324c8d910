// File structures written at the offsets of ECMA-167 part 4 on top of the
// UDF image builder.
#include "udf_tree_builder.h"

#include <algorithm>
#include <cstring>

namespace udft {

namespace {

// Descriptor tag identifiers that fids, aed, indirect and terminal hand to sealTag.
constexpr uint16_t kFid = 257, kAed = 258, kIndirect = 259, kTerminal = 260;

} // namespace

Bytes name8(const std::string &ascii)
{
    // The fill value 8 is there for byte 0, the compression ID; the loop overwrites the rest. "AB"
    // becomes 08 41 42, and an empty string still gives the ID byte.
    Bytes n(1 + ascii.size(), 8);
    for (size_t i = 0; i < ascii.size(); ++i)
        n[1 + i] = uint8_t(ascii[i]);
    return n;
}

Bytes name16(const std::u16string &text)
{
    Bytes n(1 + 2 * text.size(), 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // High byte first, whatever the host's order: U+0141 is recorded as 01 41. A surrogate
        // pair goes in as two separate units.
        n[1 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
        n[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    }
    return n;
}

Fid fileFid(const std::string &name, uint32_t block)
{
    Fid f;
    f.name = name8(name);
    f.block = block;
    return f;
}

Fid dirFid(const std::string &name, uint32_t block)
{
    Fid f = fileFid(name, block);
    f.characteristics = 2;
    return f;
}

Fid parentFid(uint32_t block)
{
    Fid f;
    // Directory and parent bits together, 10. The name stays empty, so fids records a name length
    // of 0.
    f.characteristics = 2 | 8;
    f.block = block;
    return f;
}

TreeBuilder::TreeBuilder(udfb::UdfOptions options) : b_(options) {}

// Takes one block even when asked for 0. The run is consecutive only because nothing else
// allocates between these calls.
uint32_t TreeBuilder::reserve(uint32_t blocks)
{
    const uint32_t first = b_.allocateFileBlock();
    for (uint32_t i = 1; i < blocks; ++i)
        b_.allocateFileBlock();
    return first;
}

// Reserves nothing: the caller must already own every block the bytes reach. With 2048-byte
// blocks, 2049 bytes fill two blocks, the second holding one byte and 2047 zeros; empty input
// writes one zero block.
void TreeBuilder::write(uint32_t block, const Bytes &bytes)
{
    const size_t blocks = std::max<size_t>(1, (bytes.size() + L() - 1) / L());
    for (size_t i = 0; i < blocks; ++i) {
        Bytes chunk(L(), 0);
        const size_t at = i * L();
        // False only for empty input, where there is nothing to copy and data() may be null.
        if (at < bytes.size())
            std::memcpy(chunk.data(), bytes.data() + at, std::min<size_t>(L(), bytes.size() - at));
        b_.writeFileBlock(block + uint32_t(i), chunk);
    }
}

uint32_t TreeBuilder::data(const Bytes &bytes)
{
    const uint32_t blocks = uint32_t((bytes.size() + L() - 1) / L());
    const uint32_t first = reserve(blocks ? blocks : 1);
    write(first, bytes);
    return first;
}

Bytes TreeBuilder::ad(Ad form, uint32_t length, uint32_t block, unsigned type, int partition) const
{
    // Any negative value selects the file partition; 0 is a real partition reference.
    const uint16_t p = partition < 0 ? ref() : uint16_t(partition);
    switch (form) {
    case Ad::Short:
        return udfb::shortAd(length, block, type);
    case Ad::Long:
        return udfb::longAd(length, block, p, type);
    case Ad::Ext:
        return udfb::extAd(length, block, p, type);
    }
    return {};
}

// 5000 bytes from block 100 in extents of 2048, with 2048-byte blocks, give lengths 2048, 2048 and
// 904 at blocks 100, 101 and 102. Keep the extent a multiple of the block size, because done / L()
// rounds down to a whole block.
Bytes TreeBuilder::extents(Ad form, uint32_t block, uint64_t bytes, uint32_t extent, int partition) const
{
    Bytes out;
    if (extent == 0)
        extent = uint32_t(bytes);
    uint64_t done = 0;
    // Zero bytes still yield one descriptor, of length 0, because out is empty on the first pass.
    while (done < bytes || (bytes == 0 && out.empty())) {
        const uint32_t n = uint32_t(std::min<uint64_t>(extent, bytes - done));
        const Bytes a = ad(form, n, block + uint32_t(done / L()), 0, partition);
        out.insert(out.end(), a.begin(), a.end());
        done += n;
        if (bytes == 0)
            break;
    }
    return out;
}

// The 24 header bytes and the descriptors must fit one block, since only one is reserved. A
// lengthAD of 0 or more is recorded as given, even where it disagrees with the descriptors.
uint32_t TreeBuilder::aed(const Bytes &descriptors, int64_t lengthAD, uint32_t at)
{
    if (at == UINT32_MAX)
        at = reserve(1);
    Bytes d(24 + descriptors.size(), 0);
    udfb::put32(d, 20, uint32_t(lengthAD < 0 ? descriptors.size() : uint64_t(lengthAD)));
    std::copy(descriptors.begin(), descriptors.end(), d.begin() + 24);
    // Sealed last, because the tag's CRC covers the body, and after the block is chosen, because
    // the tag records its own location.
    udfb::sealTag(d, 0, d.size(), kAed, at, tagVersion());
    write(at, d);
    return at;
}

uint32_t TreeBuilder::indirect(uint32_t target, uint32_t targetLength, uint32_t at)
{
    if (at == UINT32_MAX)
        at = reserve(1);
    // 16 bytes of tag, 20 of ICB tag, then the 16-byte long_ad at offset 36.
    Bytes d(52, 0);
    udfb::put16(d, 16 + 4, 4096); // ICB tag: strategy 4096
    udfb::put8(d, 16 + 11, 3);    // file type: Indirect Entry
    const Bytes icb = udfb::longAd(targetLength, target, ref());
    std::memcpy(d.data() + 36, icb.data(), icb.size());
    udfb::sealTag(d, 0, d.size(), kIndirect, at, tagVersion());
    write(at, d);
    return at;
}

uint32_t TreeBuilder::terminal(uint32_t at)
{
    if (at == UINT32_MAX)
        at = reserve(1);
    Bytes d(36, 0);
    udfb::put16(d, 16 + 4, 4096);
    udfb::put8(d, 16 + 11, 11); // file type: Terminal Entry
    udfb::sealTag(d, 0, d.size(), kTerminal, at, tagVersion());
    write(at, d);
    return at;
}

uint32_t TreeBuilder::entry(udfb::EntryShape layout, uint32_t at)
{
    if (at == UINT32_MAX)
        at = reserve(1);
    // The block has to be settled before this call, as fileEntry takes it as an argument.
    write(at, udfb::fileEntry(layout, at, tagVersion()));
    return at;
}

uint32_t TreeBuilder::file(const Bytes &bytes, Ad form, uint32_t extent)
{
    udfb::EntryShape layout;
    // Extended File Entries exist from UDF 2.00 on, so the option has no effect at lower
    // revisions.
    layout.extended = b_.options().extendedEntries && b_.options().revision >= 0x0200;
    layout.adType = adTypeOf(form);
    layout.informationLength = bytes.size();
    // An empty file gets no data block and no descriptors, only its entry.
    if (!bytes.empty()) {
        const uint32_t first = data(bytes);
        layout.descriptors = extents(form, first, bytes.size(), extent);
    }
    return entry(layout);
}

uint32_t TreeBuilder::embeddedFile(const Bytes &bytes)
{
    udfb::EntryShape layout;
    layout.extended = b_.options().extendedEntries && b_.options().revision >= 0x0200;
    layout.adType = 3;
    layout.informationLength = bytes.size();
    // The data takes the place of the descriptors, so it must fit in the entry's single block.
    layout.descriptors = bytes;
    return entry(layout);
}

Bytes TreeBuilder::fids(const std::vector<Fid> &list, uint32_t firstBlock) const
{
    Bytes out;
    for (const Fid &f : list) {
        const size_t start = out.size();
        const size_t unpadded = 38 + f.implementationUse.size() + f.name.size();
        // Each record is padded with zeros to a multiple of 4: the 38 fixed bytes and a 3-byte
        // name make 41, stored as 44.
        out.resize(start + ((unpadded + 3) & ~size_t(3)), 0);
        udfb::put16(out, start + 16, f.version);
        udfb::put8(out, start + 18, f.characteristics);
        // The length field is one byte, so a recorded name, ID byte included, may be at most 255
        // bytes.
        udfb::put8(out, start + 19, uint8_t(f.name.size()));
        if (!f.zeroIcb) {
            const Bytes icb = udfb::longAd(f.icbLength < 0 ? L() : uint32_t(f.icbLength), f.block, ref());
            std::memcpy(out.data() + start + 20, icb.data(), icb.size());
        }
        udfb::put16(out, start + 36, uint16_t(f.implementationUse.size()));
        std::copy(f.implementationUse.begin(), f.implementationUse.end(), out.begin() + long(start) + 38);
        std::copy(f.name.begin(), f.name.end(), out.begin() + long(start + 38 + f.implementationUse.size()));
        // The location is the block where this record starts, even if it runs into the next: with
        // 2048-byte blocks, a record at byte 2060 gets firstBlock + 1.
        udfb::sealTag(out, start, out.size() - start, kFid, firstBlock + uint32_t(start / L()), tagVersion());
    }
    return out;
}

uint32_t TreeBuilder::directory(const std::vector<Fid> &list, bool embedded)
{
    udfb::EntryShape layout;
    layout.extended = b_.options().extendedEntries && b_.options().revision >= 0x0200;
    layout.fileType = 4;
    if (embedded) {
        // Reserved before fids runs, because the records lie inside the entry and their tags must
        // name its block.
        const uint32_t at = reserve(1);
        layout.adType = 3;
        layout.descriptors = fids(list, at);
        layout.informationLength = layout.descriptors.size();
        return entry(layout, at);
    }
    size_t bytes = 0;
    // Sizes the list with the same rounding as fids, since the blocks must be known before the
    // tags can be sealed. Change both together, or the reserved run may not match the data.
    for (const Fid &f : list)
        bytes += (38 + f.implementationUse.size() + f.name.size() + 3) & ~size_t(3);
    const uint32_t blocks = uint32_t((bytes + L() - 1) / L());
    const uint32_t first = reserve(blocks ? blocks : 1);
    const Bytes d = fids(list, first);
    write(first, d);
    layout.adType = 0;
    layout.informationLength = d.size();
    layout.descriptors = udfb::shortAd(uint32_t(d.size()), first);
    return entry(layout);
}

udfb::UdfImage TreeBuilder::build()
{
    udfb::UdfLayout layout;
    // A statement of its own, so that layout is filled in before the image object receives it.
    Bytes image = b_.build(&layout);
    return udfb::UdfImage(std::move(image), layout);
}

std::vector<unsigned short> widePath(const std::u16string &path)
{
    std::vector<unsigned short> w;
    for (char16_t c : path) {
        const unsigned char b[2] = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
        unsigned short u;
        // Copying the bytes keeps the high one first in memory; on a little-endian host 'A' is
        // held as the value 0x4100.
        std::memcpy(&u, b, 2);
        w.push_back(u);
    }
    w.push_back(0);
    return w;
}

std::vector<unsigned short> widePath(const std::string &path)
{
    // Widens each char on its own without decoding UTF-8, so it suits ASCII paths only.
    return widePath(std::u16string(path.begin(), path.end()));
}

// Reads exactly 2 * units bytes and does not stop at a zero unit.
std::u16string wideText(const unsigned char *bytes, size_t units)
{
    std::u16string s;
    for (size_t i = 0; i < units; ++i)
        s.push_back(char16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]));
    return s;
}

} // namespace udft
