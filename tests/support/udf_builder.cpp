// The UDF image builder (see udf_builder.h). Offsets are those of ECMA-167
// (3rd edition) and OSTA UDF 2.60, written here on their own.
#define _FILE_OFFSET_BITS 64 // writeTo: images above 2 GiB on i386
#include "udf_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace udfb {

namespace {

// Bits go in high end first, with polynomial 0x1021, start value 0 and no final XOR. The single
// byte 0x01 becomes 0x0100, reaches 0x8000 after seven shifts, and the eighth gives 0x1021. No
// input, or input of zeros, gives 0.
uint16_t crcItu(const uint8_t *p, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// Does not return, so the writers and compose() carry no error results: a layout that does not fit
// ends the test process at once.
void fail(const char *what)
{
    std::fprintf(stderr, "udf_builder: %s\n", what);
    std::abort();
}

const char kOstaCs0[] = "OSTA Compressed Unicode";
const char kDomain[] = "*OSTA UDF Compliant";

// 1/7.2.1 charspec: CS0 with the OSTA text.
void charspec(Bytes &b, size_t at)
{
    put8(b, at, 0);
    putText(b, at + 1, kOstaCs0);
}

// 1/7.2.12 dstring of `field` bytes, CS0 8-bit, length in the last byte.
void dstring(Bytes &b, size_t at, size_t field, const std::string &text)
{
    // The compression ID counts in the recorded length, so "DISCFS" stores 7. The text may take at
    // most `field` - 2 characters; one more and the length byte written last replaces its final
    // character.
    put8(b, at, 8);
    putText(b, at + 1, text);
    put8(b, at + field - 1, uint8_t(text.size() + 1));
}

// 1/7.3 timestamp: local time, 2024-01-02 03:04:05, or the time given in
// microseconds since 1970 (UTC: local time at offset 0).
void timestamp(Bytes &b, size_t at, std::optional<int64_t> micros = std::nullopt)
{
    // Type 1, local time, sits in the top four bits; the low twelve hold the offset from UTC in
    // minutes, here 0.
    put16(b, at, 0x1000);
    if (!micros) {
        put16(b, at + 2, 2024);
        put8(b, at + 4, 1);
        put8(b, at + 5, 2);
        put8(b, at + 6, 3);
        put8(b, at + 7, 4);
        put8(b, at + 8, 5);
        return;
    }
    // Rounds toward minus infinity, where C++ division rounds toward zero, so times before 1970
    // keep remainders that are not negative. For -1 microsecond: seconds -1, us 999999, days -1,
    // inDay 86399, which is 1969-12-31 23:59:59.
    auto floorDiv = [](int64_t a, int64_t n) { return a / n - (a % n < 0); };
    const int64_t seconds = floorDiv(*micros, 1000000), us = *micros - seconds * 1000000;
    const int64_t days = floorDiv(seconds, 86400), inDay = seconds - days * 86400;
    // The proleptic Gregorian date of a day count, in 400-year eras from 0000-03-01.
    const int64_t z = days + 719468, era = floorDiv(z, 146097);
    // Years counted from March put the leap day last, so month lengths follow one fixed pattern.
    // For day 0 (1970-01-01): z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so month 1 and
    // day 1.
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began before them, hence the extra
    // one: 369 + 1600 + 1 = 1970.
    put16(b, at + 2, uint16_t(yoe + era * 400 + (month <= 2)));
    put8(b, at + 4, uint8_t(month));
    put8(b, at + 5, uint8_t(doy - (153 * mp + 2) / 5 + 1));
    put8(b, at + 6, uint8_t(inDay / 3600));
    put8(b, at + 7, uint8_t(inDay / 60 % 60));
    put8(b, at + 8, uint8_t(inDay % 60));
    // The fraction is split into centiseconds, hundreds of microseconds and microseconds, each
    // below 100: 123456 becomes 12, 34, 56.
    put8(b, at + 9, uint8_t(us / 10000));
    put8(b, at + 10, uint8_t(us / 100 % 100));
    put8(b, at + 11, uint8_t(us % 100));
}

// 1/7.4 regid with a UDF identifier suffix (revision in the first two bytes).
void regid(Bytes &b, size_t at, const std::string &id, uint16_t revision)
{
    // The identifier has 23 bytes before the suffix at offset 24; a longer one would run into the
    // revision written after it. Unused bytes are not cleared, so the buffer has to be zeroed
    // beforehand.
    put8(b, at, 0);
    putText(b, at + 1, id);
    put16(b, at + 24, revision);
}

void append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

} // namespace

// The wider writers and putText() all end here, so each byte is checked against the buffer. The
// buffer never grows: callers size it first.
void put8(Bytes &b, size_t at, uint8_t v)
{
    if (at >= b.size())
        fail("write past the buffer");
    b[at] = v;
}
void put16(Bytes &b, size_t at, uint16_t v)
{
    put8(b, at, uint8_t(v));
    put8(b, at + 1, uint8_t(v >> 8));
}
void put32(Bytes &b, size_t at, uint32_t v)
{
    put16(b, at, uint16_t(v));
    put16(b, at + 2, uint16_t(v >> 16));
}
void put64(Bytes &b, size_t at, uint64_t v)
{
    put32(b, at, uint32_t(v));
    put32(b, at + 4, uint32_t(v >> 32));
}
void putText(Bytes &b, size_t at, const std::string &text)
{
    for (size_t i = 0; i < text.size(); ++i)
        put8(b, at + i, uint8_t(text[i]));
}
// Unlike the writers, which abort, a read past the end throws std::out_of_range through at().
uint16_t get16(const Bytes &b, size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); }
uint32_t get32(const Bytes &b, size_t at) { return get16(b, at) | (uint32_t(get16(b, at + 2)) << 16); }

// `length` must be at least 16 when no `crcLength` is given, as the tag itself is subtracted: 512
// bytes give a CRC length of 496. The other tag fields are set before resealTag() because the
// checksum covers them. Bytes 6 and 7 are left as they are.
void sealTag(Bytes &b, size_t at, size_t length, uint16_t id, uint32_t location, uint16_t version, int crcLength)
{
    put16(b, at + 0, id);
    put16(b, at + 2, version);
    put8(b, at + 5, 0);
    put32(b, at + 12, location);
    const size_t crcLen = crcLength >= 0 ? size_t(crcLength) : length - 16;
    put16(b, at + 10, uint16_t(crcLen));
    resealTag(b, at);
}

// The CRC length is taken from the tag, so a value that a test has changed there is respected.
// Identifier, version and location stay too. The CRC has to be stored before the sum is taken,
// since its two bytes are part of the checksum.
void resealTag(Bytes &b, size_t at)
{
    const size_t crcLen = get16(b, at + 10);
    if (at + 16 + crcLen > b.size())
        fail("CRC length past the buffer");
    put16(b, at + 8, crcItu(b.data() + at + 16, crcLen));
    unsigned sum = 0;
    // Byte 4 is the checksum's own place and is left out; the sum is kept modulo 256.
    for (size_t i = 0; i < 16; ++i)
        if (i != 4)
            sum += b[at + i];
    put8(b, at + 4, uint8_t(sum));
}

Bytes descriptor(size_t length, uint16_t id, uint32_t location, uint16_t version)
{
    Bytes d(length, 0);
    sealTag(d, 0, length, id, location, version);
    return d;
}

Bytes shortAd(uint32_t length, uint32_t position, unsigned type)
{
    Bytes a(8, 0);
    // The length keeps 30 bits and the type takes the top two: 2048 bytes of type 3 become
    // 0xC0000800. longAd() and extAd() pack their first word the same way.
    put32(a, 0, (length & 0x3FFFFFFF) | (uint32_t(type) << 30));
    put32(a, 4, position);
    return a;
}

Bytes longAd(uint32_t length, uint32_t block, uint16_t partition, unsigned type)
{
    Bytes a(16, 0);
    put32(a, 0, (length & 0x3FFFFFFF) | (uint32_t(type) << 30));
    put32(a, 4, block);
    put16(a, 8, partition);
    return a;
}

Bytes extAd(uint32_t length, uint32_t block, uint16_t partition, unsigned type)
{
    Bytes a(20, 0);
    // Only this first length carries the type bits; the recorded length and the information length
    // after it repeat the plain byte count.
    put32(a, 0, (length & 0x3FFFFFFF) | (uint32_t(type) << 30));
    put32(a, 4, length & 0x3FFFFFFF);
    put32(a, 8, length & 0x3FFFFFFF);
    put32(a, 12, block);
    put16(a, 16, partition);
    return a;
}

Bytes fileEntry(const EntryShape &s, uint32_t location, uint16_t version)
{
    // Size of the part before the variable areas. Both forms share the offsets up to the
    // information length at 56; after that the extended form adds an object size and a creation
    // time, which moves the dates and the two length fields.
    const size_t fixed = s.extended ? 216 : 176;
    Bytes e(fixed + s.extendedAttributes.size() + s.descriptors.size(), 0);
    // 4/14.6 ICB tag
    put16(e, 20, s.strategy);
    put16(e, 24, 1);
    put8(e, 27, s.fileType);
    put16(e, 34, s.adType);
    put32(e, 36, s.uid);
    put32(e, 40, s.gid);
    put32(e, 44, s.permissions);
    put16(e, 48, s.linkCount);
    put64(e, 56, s.informationLength);
    if (s.extended) {
        // The object size, equal to the information length as these entries have no named streams.
        put64(e, 64, s.informationLength);
        timestamp(e, 80, s.time);
        timestamp(e, 92, s.time);
        timestamp(e, 104, s.time);
        timestamp(e, 116, s.time);
        put32(e, 128, 1);
        put32(e, 208, uint32_t(s.extendedAttributes.size()));
        put32(e, 212, uint32_t(s.descriptors.size()));
    } else {
        timestamp(e, 72, s.time);
        timestamp(e, 84, s.time);
        timestamp(e, 96, s.time);
        put32(e, 108, 1);
        put32(e, 168, uint32_t(s.extendedAttributes.size()));
        put32(e, 172, uint32_t(s.descriptors.size()));
    }
    // The order is fixed: readers find the descriptors by skipping the extended attributes' length
    // from the end of the fixed part.
    std::copy(s.extendedAttributes.begin(), s.extendedAttributes.end(), e.begin() + fixed);
    std::copy(s.descriptors.begin(), s.descriptors.end(), e.begin() + fixed + s.extendedAttributes.size());
    // Sealed last, over the entry's own bytes. Callers pad the result to a block afterwards, and
    // that padding lies outside the CRC.
    sealTag(e, 0, e.size(), s.extended ? 266 : 261, location, version);
    return e;
}

Bytes fileIdentifier(uint8_t characteristics, const Bytes &name, const Bytes &icbLongAd, uint32_t location,
                     uint16_t version)
{
    // Rounded up to a multiple of four: an empty name gives 40 bytes, a 7-byte name 45 and so 48.
    // The name's length has to fit the single byte at 19.
    const size_t length = (38 + name.size() + 3) / 4 * 4;
    Bytes f(length, 0);
    put16(f, 16, 1);
    put8(f, 18, characteristics);
    put8(f, 19, uint8_t(name.size()));
    // Copied without a size check: it has to be the 16 bytes of longAd(), filling offsets 20 to
    // 35.
    std::copy(icbLongAd.begin(), icbLongAd.end(), f.begin() + 20);
    std::copy(name.begin(), name.end(), f.begin() + 38);
    sealTag(f, 0, length, 257, location, version);
    return f;
}

// An empty string still yields one byte, the compression ID. The parent entry of a directory,
// which has no name at all, takes an empty Bytes instead.
Bytes cs0Name(const std::string &ascii)
{
    Bytes n(ascii.size() + 1, 0);
    n[0] = 8;
    std::copy(ascii.begin(), ascii.end(), n.begin() + 1);
    return n;
}

// ---------------------------------------------------------------------------

UdfBuilder::UdfBuilder(UdfOptions options) : o_(std::move(options))
{
    L_ = o_.blockSize ? o_.blockSize : o_.sectorSize;
    // On these kinds the file partition and the physical partition are the same, so both counters
    // must stay equal; every method that moves one moves the other.
    const bool shared = o_.kind == PartitionKind::Physical || o_.kind == PartitionKind::Sparable;
    // File partition: FSD, Terminating Descriptor, root directory.
    nextFile_ = 3;
    // Metadata volumes keep physical blocks 0 and 1 for the two metadata file entries and the next
    // `metadataBlocks` for the data, so 34 is the first free one by default. Virtual volumes start
    // at 0, since their file blocks get physical places only in compose().
    nextPhys_ = shared ? nextFile_ : o_.kind == PartitionKind::Metadata ? 2 + o_.metadataBlocks : 0;
    if (o_.revision < 0x0200)
        o_.extendedEntries = false;
}

uint16_t UdfBuilder::fileRef() const
{
    return o_.kind == PartitionKind::Virtual || o_.kind == PartitionKind::Metadata ? 1 : 0;
}

// Writing a block again replaces it. The counter moves past the highest block written and does not
// return to gaps: after a write to block 10, allocation goes on at 11 and blocks 3 to 9 are not
// handed out.
void UdfBuilder::writeFileBlock(uint32_t block, const Bytes &bytes)
{
    if (fileRef() == 0)
        physBlocks_[block] = bytes;
    else
        fileBlocks_[block] = bytes;
    if (block >= nextFile_)
        nextFile_ = block + 1;
    if (fileRef() == 0 && nextFile_ > nextPhys_)
        nextPhys_ = nextFile_;
}

// On metadata volumes compose() stores its own entries in blocks 0 and 1 and the file blocks from
// block 2 on, replacing what was written there through this method.
void UdfBuilder::writePhysicalBlock(uint32_t block, const Bytes &bytes)
{
    physBlocks_[block] = bytes;
    if (block >= nextPhys_)
        nextPhys_ = block + 1;
    if (fileRef() == 0 && nextPhys_ > nextFile_)
        nextFile_ = nextPhys_;
}

// Reserves a number only; nothing is recorded until writeFileBlock() is called with it. On a
// virtual volume, a reserved block left unwritten below the highest written one gets 0xFFFFFFFF in
// the VAT.
uint32_t UdfBuilder::allocateFileBlock()
{
    const uint32_t b = nextFile_++;
    if (fileRef() == 0)
        nextPhys_ = nextFile_;
    return b;
}

uint32_t UdfBuilder::allocatePhysicalBlock()
{
    const uint32_t b = nextPhys_++;
    if (fileRef() == 0)
        nextFile_ = nextPhys_;
    return b;
}

// Once called, compose() writes no root directory, so the caller has to supply the entry at
// `block` through writeFileBlock(). `length` goes unchanged into the file set descriptor.
void UdfBuilder::setRootIcb(uint32_t block, uint32_t length)
{
    customRoot_ = true;
    rootBlock_ = block;
    rootLength_ = length;
}

uint32_t UdfBuilder::physicalSector(uint32_t block) const
{
    const uint32_t B = o_.sectorSize;
    // `mapped` is a sector of the medium, not relative to the partition. With equal block and
    // sector sizes, start 272 and a 32-block packet 64 mapped to 600, block 70 is at 606, while
    // block 100 is outside the packet and stays at 372.
    if (o_.kind == PartitionKind::Sparable)
        for (const SparingEntry &e : o_.sparing)
            if (block >= e.original && block < e.original + o_.packetLength)
                return e.mapped + uint32_t(uint64_t(block - e.original) * L_ / B);
    // With 512-byte blocks on 2048-byte sectors, block 5 gives 272 + 1 = 273; compose() adds the
    // 512 bytes within that sector. The product is taken in 64 bits so that high block numbers do
    // not wrap.
    return o_.partitionStart + uint32_t(uint64_t(block) * L_ / B);
}

Bytes UdfBuilder::build(UdfLayout *out)
{
    Bytes img(size_t(o_.sectors) * o_.sectorSize, 0);
    compose(
        img.size(), [&](uint64_t at, const Bytes &d) { std::copy(d.begin(), d.end(), img.begin() + size_t(at)); },
        out);
    return img;
}

bool UdfBuilder::writeTo(int fd, UdfLayout *out)
{
    const uint64_t size = uint64_t(o_.sectors) * o_.sectorSize;
    // Sizing comes first, so areas that receive no structure still exist in the file.
    bool ok = ::ftruncate(fd, off_t(size)) == 0;
    compose(
        size,
        [&](uint64_t at, const Bytes &d) {
            // After a first failure the remaining writes are skipped, though compose() still runs
            // to its end and fills the layout. A short write counts as a failure.
            ok = ok && ::pwrite(fd, d.data(), d.size(), off_t(at)) == ssize_t(d.size());
        },
        out);
    return ok;
}

// Physical blocks go out last because the root directory, metadata and VAT steps still add to
// them. This changes the builder: blocks are stored and counters advance, so a second build of a
// virtual volume puts its file blocks at new physical places.
void UdfBuilder::compose(uint64_t size, const Sink &put, UdfLayout *out)
{
    const uint32_t B = o_.sectorSize;
    const uint32_t L = L_;
    const uint16_t rev = o_.revision;
    const uint16_t ver = tagVersion();
    const bool virt = o_.kind == PartitionKind::Virtual;
    const bool meta = o_.kind == PartitionKind::Metadata;
    UdfLayout lay;
    lay.B = B;
    lay.L = L;
    lay.tagVersion = ver;
    lay.lastSector = o_.sectors - 1;
    // Starts at byte 65536 or later, clear of the recognition sequence: sector 32 for 2048-byte
    // sectors, 128 for 512-byte ones. The reserve sequence follows directly, and the sparing table
    // comes 8 sectors after that.
    lay.mainVds = std::max<uint32_t>(32, 65536 / B);
    lay.vdsSectors = 16;
    lay.reserveVds = lay.mainVds + lay.vdsSectors;
    lay.sparingTableSector = lay.mainVds + 40;
    lay.partitionStart = o_.partitionStart;
    // The last sector stays outside the partition for the anchor, except on virtual volumes, where
    // the VAT entry there must be inside. With the defaults that is 1023 - 272 = 751 sectors, or
    // 752 when virtual.
    lay.partitionLength = (virt ? o_.sectors : lay.lastSector) - o_.partitionStart;
    lay.fileRef = fileRef();
    lay.fileSetBlock = 0;
    lay.rootBlock = rootBlock_;
    auto at = [&](uint32_t sector) { return uint64_t(sector) * B; };
    auto place = [&](uint64_t offset, const Bytes &d) {
        if (offset + d.size() > size)
            fail("structure past the end of the image");
        put(offset, d);
    };

    // ---- ECMA-167 2/8.3 recognition sequence, from byte 32768 ----
    std::vector<std::string> vrs = o_.recognition;
    if (vrs.empty()) {
        if (o_.bridge)
            vrs = {"CD001", "CD001"};
        vrs.push_back("BEA01");
        vrs.push_back(rev >= 0x0200 ? "NSR03" : "NSR02");
        vrs.push_back("TEA01");
    }
    // Descriptors are 2048 bytes but start on sector boundaries: 4096-byte sectors put them at
    // 32768, 36864 and 40960.
    const size_t step = std::max<size_t>(2048, B);
    for (size_t i = 0; i < vrs.size(); ++i) {
        Bytes v(2048, 0);
        const bool iso = vrs[i] == "CD001";
        // A CD001 followed by another is a primary descriptor (1), the last of a run is the set
        // terminator (255); the UDF ones have type 0.
        put8(v, 0, iso ? (i + 1 < vrs.size() && vrs[i + 1] == "CD001" ? 1 : 255) : 0);
        putText(v, 1, vrs[i]);
        put8(v, 6, 1);
        place(32768 + i * step, v);
    }

    // ---- Partition maps ----
    Bytes maps;
    // The part shared by the three kinds; the fields from offset 40 on are filled in by the
    // caller. It names the same partition number as the type 1 map.
    auto type2 = [&](const char *id) {
        Bytes m(64, 0);
        put8(m, 0, 2);
        put8(m, 1, 64);
        regid(m, 4, id, rev);
        put16(m, 36, 1);
        put16(m, 38, o_.partitionNumber);
        return m;
    };
    auto type1 = [&] {
        Bytes m(6, 0);
        put8(m, 0, 1);
        put8(m, 1, 6);
        put16(m, 2, 1);
        put16(m, 4, o_.partitionNumber);
        return m;
    };
    const uint32_t Z = o_.sparingTableSize ? o_.sparingTableSize : uint32_t(56 + 8 * o_.sparing.size());
    if (o_.kind == PartitionKind::Sparable) {
        Bytes m = type2("*UDF Sparable Partition");
        put16(m, 40, o_.packetLength);
        put8(m, 42, 1);
        put32(m, 44, Z);
        put32(m, 48, lay.sparingTableSector);
        append(maps, m);
    } else {
        // The type 1 map comes first so that reference 0 is the physical partition and the type 2
        // map gets reference 1, as fileRef() returns.
        append(maps, type1());
        if (virt)
            append(maps, type2("*UDF Virtual Partition"));
        if (meta) {
            Bytes m = type2("*UDF Metadata Partition");
            lay.metadataFileBlock = 0;
            lay.metadataDataBlock = 2;
            // Blocks of the metadata file entry and its mirror, which must agree with the entries
            // stored at 0 and 1 below; 0xFFFFFFFF states that there is no bitmap file.
            put32(m, 40, 0);
            put32(m, 44, 1);
            put32(m, 48, 0xFFFFFFFF);
            put32(m, 52, 32);
            put16(m, 56, 1);
            append(maps, m);
        }
    }
    const uint32_t nMaps = o_.kind == PartitionKind::Physical || o_.kind == PartitionKind::Sparable ? 1 : 2;

    // ---- Volume descriptor sequences (3/10) ----
    const uint32_t lvdSize = uint32_t(440 + maps.size());
    // Rounded up, so the unallocated space descriptor after it moves back if the maps make this
    // descriptor longer than a sector.
    const uint32_t lvdSectors = (lvdSize + B - 1) / B;
    lay.pvd = lay.mainVds;
    lay.iuvd = lay.pvd + 1;
    lay.pd = lay.iuvd + 1;
    lay.lvd = lay.pd + 1;
    lay.usd = lay.lvd + lvdSectors;
    lay.td = lay.usd + 1;
    for (uint32_t base : {lay.mainVds, lay.reserveVds}) {
        // Each sequence is composed and sealed anew because a tag holds its own sector: with the
        // main sequence at 32 and the reserve at 48, d is 0 and then 16.
        const uint32_t d = base - lay.mainVds;
        Bytes pvd(512, 0);
        put32(pvd, 16, 1);
        dstring(pvd, 24, 32, "DISCFS");
        put16(pvd, 56, 1);
        put16(pvd, 58, 1);
        put16(pvd, 60, 2);
        put16(pvd, 62, 3);
        put32(pvd, 64, 1);
        put32(pvd, 68, 1);
        dstring(pvd, 72, 128, "0123456789ABCDEFDISCFS");
        charspec(pvd, 200);
        charspec(pvd, 264);
        regid(pvd, 388, "*discfs tests", rev);
        sealTag(pvd, 0, 512, 1, lay.pvd + d, ver);
        place(at(lay.pvd + d), pvd);

        Bytes iu(512, 0);
        put32(iu, 16, 2);
        regid(iu, 20, "*UDF LV Info", rev);
        charspec(iu, 52);
        sealTag(iu, 0, 512, 4, lay.iuvd + d, ver);
        place(at(lay.iuvd + d), iu);

        Bytes pd(512, 0);
        put32(pd, 16, 3);
        put16(pd, 20, 1);
        put16(pd, 22, o_.partitionNumber);
        regid(pd, 24, rev >= 0x0200 ? "+NSR03" : "+NSR02", 0);
        uint32_t access = o_.accessType;
        if (!access)
            access = virt ? 2 : o_.kind == PartitionKind::Sparable ? 3 : 1;
        put32(pd, 184, access);
        put32(pd, 188, lay.partitionStart);
        put32(pd, 192, lay.partitionLength);
        sealTag(pd, 0, 512, 5, lay.pd + d, ver);
        place(at(lay.pd + d), pd);

        Bytes lvd(lvdSize, 0);
        put32(lvd, 16, 4);
        charspec(lvd, 20);
        dstring(lvd, 84, 128, "DISCFS");
        put32(lvd, 212, L);
        put8(lvd, 216, 0);
        putText(lvd, 217, kDomain);
        put16(lvd, 240, rev);
        // Two blocks: the file set descriptor in block 0 and its terminator in block 1.
        Bytes fsdAd = longAd(2 * L, 0, lay.fileRef);
        std::copy(fsdAd.begin(), fsdAd.end(), lvd.begin() + 248);
        put32(lvd, 264, uint32_t(maps.size()));
        put32(lvd, 268, nMaps);
        regid(lvd, 272, "*discfs tests", rev);
        std::copy(maps.begin(), maps.end(), lvd.begin() + 440);
        sealTag(lvd, 0, lvdSize, 6, lay.lvd + d, ver);
        place(at(lay.lvd + d), lvd);

        Bytes usd(24, 0);
        put32(usd, 16, 5);
        sealTag(usd, 0, 24, 7, lay.usd + d, ver);
        place(at(lay.usd + d), usd);

        place(at(lay.td + d), descriptor(512, 8, lay.td + d, ver));
    }

    // ---- Anchors (3/10.2) ----
    std::vector<uint32_t> anchors = o_.anchors;
    // A virtual volume gets no default anchor at the end because the VAT entry takes the last
    // sector. A list given in the options is used as it is.
    if (anchors.empty()) {
        anchors.push_back(256);
        if (!virt)
            anchors.push_back(lay.lastSector);
    }
    for (uint32_t s : anchors) {
        Bytes a(512, 0);
        put32(a, 16, lay.vdsSectors * B);
        put32(a, 20, lay.mainVds);
        put32(a, 24, lay.vdsSectors * B);
        put32(a, 28, lay.reserveVds);
        sealTag(a, 0, 512, 2, s, ver);
        place(at(s), a);
    }

    // ---- File set (4/14.1), its terminator, and the root directory ----
    const uint32_t rootLength = customRoot_ ? rootLength_ : L;
    {
        Bytes f(512, 0);
        timestamp(f, 16);
        put16(f, 28, 3);
        put16(f, 30, 3);
        put32(f, 32, 1);
        put32(f, 36, 1);
        charspec(f, 48);
        dstring(f, 112, 128, "DISCFS");
        charspec(f, 240);
        dstring(f, 304, 32, "DISCFS");
        Bytes root = longAd(rootLength, rootBlock_, lay.fileRef);
        std::copy(root.begin(), root.end(), f.begin() + 400);
        put8(f, 416, 0);
        putText(f, 417, kDomain);
        put16(f, 440, rev);
        // File structures are sealed with their block within the partition, not with a device
        // sector. Sealing precedes the padding so that the CRC length stays 496 for any block
        // size.
        sealTag(f, 0, 512, 256, 0, ver);
        f.resize(L, 0);
        writeFileBlock(0, f);
        Bytes t = descriptor(512, 8, 1, ver);
        t.resize(L, 0);
        writeFileBlock(1, t);
    }
    if (!customRoot_) {
        EntryShape dir;
        dir.extended = o_.extendedEntries;
        dir.fileType = 4;
        dir.adType = 3;
        // One embedded identifier with the directory and parent bits and no name, pointing back at
        // this same entry, since the root is its own parent. It makes the information length 40.
        dir.descriptors = fileIdentifier(0x0A, Bytes(), longAd(L, rootBlock_, lay.fileRef), rootBlock_, ver);
        dir.informationLength = dir.descriptors.size();
        Bytes e = fileEntry(dir, rootBlock_, ver);
        e.resize(L, 0);
        writeFileBlock(rootBlock_, e);
    }

    // ---- Blocks of the file partition that live elsewhere ----
    std::vector<uint32_t> vat;
    if (meta) {
        // The map is ordered, so checking its highest block covers them all; one beyond the
        // metadata file would land in blocks used for other data.
        if (!fileBlocks_.empty() && fileBlocks_.rbegin()->first >= o_.metadataBlocks)
            fail("file block beyond the metadata file");
        for (auto &kv : fileBlocks_)
            physBlocks_[lay.metadataDataBlock + kv.first] = kv.second;
        // Types 250 and 251, the metadata file and its mirror. Both entries describe the same data
        // extent, so the data exists once.
        for (uint32_t k = 0; k < 2; ++k) {
            EntryShape m;
            m.extended = o_.extendedEntries;
            m.fileType = uint8_t(250 + k);
            m.adType = 0;
            m.informationLength = uint64_t(o_.metadataBlocks) * L;
            m.descriptors = shortAd(o_.metadataBlocks * L, lay.metadataDataBlock);
            Bytes e = fileEntry(m, k, ver);
            e.resize(L, 0);
            physBlocks_[k] = e;
        }
    }
    if (virt) {
        // One entry for each number up to the highest file block. If only blocks 0, 1, 2 and 5
        // exist, on a volume with no other physical blocks, entries 3 and 4 stay 0xFFFFFFFF and
        // entry 5 holds 3.
        uint32_t count = fileBlocks_.empty() ? 0 : fileBlocks_.rbegin()->first + 1;
        vat.assign(count, 0xFFFFFFFF);
        for (auto &kv : fileBlocks_) {
            const uint32_t p = allocatePhysicalBlock();
            physBlocks_[p] = kv.second;
            vat[kv.first] = p;
        }
    }

    // ---- Sparing table (UDF 2.2.12): spared packets read from their maps ----
    if (o_.kind == PartitionKind::Sparable) {
        Bytes t(std::max<uint32_t>(Z, 56 + 8 * uint32_t(o_.sparing.size())), 0);
        regid(t, 16, "*UDF Sparing Table", rev);
        put16(t, 48, uint16_t(o_.sparing.size()));
        for (size_t i = 0; i < o_.sparing.size(); ++i) {
            put32(t, 56 + 8 * i, o_.sparing[i].original);
            put32(t, 60 + 8 * i, o_.sparing[i].mapped);
        }
        // The CRC covers the header and the entries in use, not the rest of a table enlarged by
        // `sparingTableSize`: two entries give 56 + 16 - 16 = 56 bytes.
        sealTag(t, 0, t.size(), 0, lay.sparingTableSector, ver, int(56 + 8 * o_.sparing.size() - 16));
        place(at(lay.sparingTableSector), t);
        // The original places of spared packets hold stale bytes.
        const Bytes stale(L, 0xEE);
        for (const SparingEntry &e : o_.sparing)
            for (uint32_t k = 0; k < o_.packetLength; ++k) {
                // A reader that ignores the table finds 0xEE here, since physicalSector() sends
                // the real blocks to the replacement packet. Blocks past the end of the medium are
                // skipped instead of aborting.
                const uint64_t off = at(o_.partitionStart) + uint64_t(e.original + k) * L;
                if (off + L <= size)
                    put(off, stale);
            }
    }

    // ---- VAT (UDF 2.2.11), the entry at the last sector ----
    if (virt) {
        // The entries start right after the header and the implementation use bytes, so three
        // entries without such bytes make 164 bytes.
        const uint32_t hdr = 152 + o_.vatImplementationUse;
        Bytes v(hdr + 4 * vat.size(), 0);
        put16(v, 0, uint16_t(hdr));
        put16(v, 2, o_.vatImplementationUse);
        dstring(v, 4, 128, "DISCFS");
        put32(v, 132, 0xFFFFFFFF);
        put16(v, 144, 0x0201);
        put16(v, 146, 0x0201);
        put16(v, 148, rev);
        for (size_t i = 0; i < vat.size(); ++i)
            put32(v, hdr + 4 * i, vat[i]);
        EntryShape e;
        e.extended = o_.extendedEntries;
        e.fileType = 248;
        e.informationLength = v.size();
        // Embedded, the whole table has to fit in the last sector along with its entry, or place()
        // aborts: for 2048-byte sectors and an extended entry, 216 + 152 + 4n allows 420 entries.
        if (o_.vatEmbedded) {
            e.adType = 3;
            e.descriptors = v;
        } else {
            e.adType = 0;
            // One extent for each block, the last with its true length: 3000 bytes in 2048-byte
            // blocks give lengths 2048 and 952.
            const uint32_t blocks = uint32_t((v.size() + L - 1) / L);
            Bytes ads;
            for (uint32_t k = 0; k < blocks; ++k) {
                const uint32_t p = allocatePhysicalBlock();
                Bytes chunk(L, 0);
                const size_t from = size_t(k) * L;
                std::copy(v.begin() + from, v.begin() + std::min(v.size(), from + L), chunk.begin());
                physBlocks_[p] = chunk;
                const uint32_t len = uint32_t(std::min<size_t>(L, v.size() - from));
                append(ads, shortAd(len, p));
            }
            if (o_.vatThroughAed) {
                const uint32_t a = allocatePhysicalBlock();
                Bytes aed(24 + ads.size(), 0);
                put32(aed, 20, uint32_t(ads.size()));
                std::copy(ads.begin(), ads.end(), aed.begin() + 24);
                sealTag(aed, 0, aed.size(), 258, a, ver);
                aed.resize(L, 0);
                physBlocks_[a] = aed;
                // The entry keeps a single descriptor of type 3, which leads to the block holding
                // the real list.
                ads = shortAd(L, a, 3);
            }
            e.descriptors = ads;
        }
        lay.vatSector = lay.lastSector;
        // The tag location counts from the partition start, 1023 - 272 = 751 with the defaults.
        Bytes fe = fileEntry(e, lay.vatSector - lay.partitionStart, ver);
        place(at(lay.vatSector), fe);
    }

    for (auto &kv : physBlocks_) {
        Bytes blk = kv.second;
        // Short blocks are filled with zeros and long ones cut to the block size, so a write
        // cannot spill into the next block.
        blk.resize(L, 0);
        const uint64_t sector = physicalSector(kv.first);
        const uint64_t off = sector * B + (uint64_t(kv.first) * L % B);
        if (off + L > size)
            fail("physical block past the end of the image");
        put(off, blk);
    }
    if (out)
        *out = lay;
}

void UdfImage::zero(uint32_t sector, uint32_t count)
{
    std::fill(bytes.begin() + offset(sector), bytes.begin() + offset(sector + count), 0);
}

// Goes through a temporary, so the ranges may overlap. Tags keep their old location; reseal() does
// not change it, while writeDescriptor() sets a new one.
void UdfImage::copy(uint32_t from, uint32_t to, uint32_t count)
{
    Bytes chunk(bytes.begin() + offset(from), bytes.begin() + offset(from + count));
    std::copy(chunk.begin(), chunk.end(), bytes.begin() + offset(to));
}

// Seals its own copy of `d`, whose whole size counts for the CRC, so it needs at least the 16 tag
// bytes and must not contain padding meant to stay outside.
void UdfImage::writeDescriptor(uint32_t sector, Bytes d, uint16_t id)
{
    sealTag(d, 0, d.size(), id, sector, layout.tagVersion);
    std::copy(d.begin(), d.end(), bytes.begin() + offset(sector));
}

// For volumes that need nothing beyond the options; extra blocks or another root call for a
// UdfBuilder of one's own.
UdfImage buildImage(const UdfOptions &options)
{
    UdfBuilder b(options);
    UdfLayout layout;
    Bytes bytes = b.build(&layout);
    return UdfImage(std::move(bytes), layout);
}

} // namespace udfb
