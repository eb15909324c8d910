// System Use entries for test images (see rr_builder.h).
#include "rr_builder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "iso_builder.h"

namespace rrb {

namespace {

Bytes both32(uint32_t v)
{
    // Eight bytes: the value least significant byte first, then again most significant byte first.
    Bytes b(8);
    isob::put733(b.data(), v);
    return b;
}

void append(Bytes &to, const Bytes &b) { to.insert(to.end(), b.begin(), b.end()); }

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

} // namespace

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        append(out, p);
    return out;
}

// The length byte counts the four header bytes too, so data can hold at most 251 bytes; longer
// data throws rather than wrapping the length. Only the first two characters of the signature are
// written.
Bytes entry(const char *signature, const Bytes &data, uint8_t version)
{
    if (data.size() + 4 > 255)
        throw std::invalid_argument(std::string("entry too long: ") + signature);
    Bytes e = {uint8_t(signature[0]), uint8_t(signature[1]), uint8_t(data.size() + 4), version}; // BP 1-4
    append(e, data);
    return e;
}

Bytes sp(uint8_t skip) { return entry("SP", {0xBE, 0xEF, skip}); } // BP 5-6 check bytes, BP 7 LEN_SKP

// Always 28 bytes (4 of header and three 8-byte numbers), the size spill() sets aside for it.
Bytes ce(uint32_t block, uint32_t offset, uint32_t length)
{
    return entry("CE", cat({both32(block), both32(offset), both32(length)})); // BP 5-12, 13-20, 21-28
}

// The entry takes padding + 4 bytes of the field, so 4 is the smallest gap it can fill.
Bytes pd(size_t padding) { return entry("PD", Bytes(padding, 0)); }

Bytes st() { return entry("ST", {}); }

// The limit in entry() leaves 247 bytes for the three texts together, so no length byte can have
// wrapped in an entry that is returned.
Bytes er(const std::string &id, const std::string &descriptor, const std::string &source, uint8_t version)
{
    // BP 5 LEN_ID, 6 LEN_DES, 7 LEN_SRC, 8 EXT_VER, then the three texts.
    Bytes d = {uint8_t(id.size()), uint8_t(descriptor.size()), uint8_t(source.size()), version};
    append(d, text(id));
    append(d, text(descriptor));
    append(d, text(source));
    return entry("ER", d);
}

Bytes rr(uint8_t flags) { return entry("RR", {flags}); }

Bytes px(uint32_t mode, uint32_t links, uint32_t uid, uint32_t gid, std::optional<uint32_t> serial)
{
    Bytes d = cat({both32(mode), both32(links), both32(uid), both32(gid)}); // BP 5-36
    // The serial number makes the entry 44 bytes long instead of 36.
    if (serial)
        append(d, both32(*serial)); // BP 37-44
    return entry("PX", d);
}

Bytes pn(uint32_t high, uint32_t low) { return entry("PN", cat({both32(high), both32(low)})); }

Bytes sl(const std::vector<Component> &components, uint8_t flags)
{
    Bytes d = {flags}; // BP 5
    for (const Component &c : components) {
        d.push_back(c.flags);                   // component BP 1
        d.push_back(uint8_t(c.content.size())); // component BP 2
        append(d, text(c.content));
    }
    return entry("SL", d);
}

// Splits the target at slashes, then packs the parts into one or more SL entries. maxEntry must be
// at least 8: 5 bytes of entry header and flags, 2 of component header and one of content.
Bytes link(const std::string &target, size_t maxEntry)
{
    std::vector<Component> parts;
    size_t pos = 0;
    if (!target.empty() && target[0] == '/') {
        parts.push_back({kRoot, ""});
        pos = 1;
    }
    // Empty parts, from doubled or trailing slashes, are dropped.
    while (pos <= target.size()) {
        size_t end = target.find('/', pos);
        if (end == std::string::npos)
            end = target.size();
        const std::string c = target.substr(pos, end - pos);
        if (c == ".")
            parts.push_back({kCurrent, ""});
        else if (c == "..")
            parts.push_back({kParent, ""});
        else if (!c.empty())
            parts.push_back({0, c});
        pos = end + 1;
    }
    // Pack the component records into SL entries of at most maxEntry bytes.
    Bytes out;
    std::vector<Component> current;
    size_t used = 5;
    auto flush = [&](bool more) {
        append(out, sl(current, more ? kContinue : 0));
        current.clear();
        used = 5;
    };
    // With maxEntry 12, "abcdefgh" gives "abcde" with kContinue on the component, which fills the
    // first entry (5 + 2 + 5); that entry is flushed with kContinue as well, and "fgh" goes into a
    // second entry of 10 bytes.
    for (const Component &c : parts) {
        std::string rest = c.content;
        // The body runs once even without content, so the root, "." and ".." components still get
        // their two-byte records.
        do {
            if (used + 2 + (rest.empty() ? 0 : 1) > maxEntry)
                flush(true);
            const size_t room = std::min<size_t>(maxEntry - used - 2, 255);
            const std::string piece = rest.substr(0, room);
            rest.erase(0, piece.size());
            current.push_back({uint8_t(c.flags | (rest.empty() ? 0 : kContinue)), piece});
            used += 2 + piece.size();
        } while (!rest.empty());
    }
    // Closes the last entry without kContinue; an empty target still yields one SL entry, with no
    // components.
    flush(false);
    return out;
}

Bytes nm(const std::string &n, uint8_t flags)
{
    Bytes d = {flags}; // BP 5
    append(d, text(n));
    return entry("NM", d);
}

// maxEntry must exceed 5, or no piece could hold a character. With 8, "abcdefg" becomes "abc" and
// "def", both with kContinue, then "g" without. An empty name gives one empty NM entry.
Bytes name(const std::string &n, size_t maxEntry)
{
    Bytes out;
    const size_t room = maxEntry - 5;
    size_t pos = 0;
    do {
        const std::string piece = n.substr(pos, room);
        pos += piece.size();
        append(out, nm(piece, pos < n.size() ? kContinue : 0));
    } while (pos < n.size());
    return out;
}

Bytes cl(uint32_t location) { return entry("CL", both32(location)); }
Bytes pl(uint32_t location) { return entry("PL", both32(location)); }
Bytes re() { return entry("RE", {}); }

// Stamps are copied in the order given, so they must match the flag bits in number and order, and
// be 17 bytes each for the long form, 7 for the short.
Bytes tf(uint8_t flags, const std::vector<Bytes> &stamps, bool longForm)
{
    Bytes d = {uint8_t(flags | (longForm ? 0x80 : 0))}; // BP 5
    for (const Bytes &s : stamps)
        append(d, s);
    return entry("TF", d);
}

Bytes shortStamp(int year, int month, int day, int hour, int minute, int second, int8_t gmtOffset)
{
    return {uint8_t(year - 1900), uint8_t(month), uint8_t(day), uint8_t(hour), uint8_t(minute), uint8_t(second),
            uint8_t(gmtOffset)};
}

Bytes longStamp(int year, int month, int day, int hour, int minute, int second, int hundredths, int8_t gmtOffset)
{
    // Sixteen digits and the terminating null, which is not copied; the offset byte takes its
    // place.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second,
                  hundredths);
    Bytes b(digits, digits + 16);
    b.push_back(uint8_t(gmtOffset));
    return b;
}

// A size of 5 GiB, 0x140000000, is stored as high 1 and low 0x40000000.
Bytes sf(uint64_t size, uint8_t depth)
{
    Bytes d = cat({both32(uint32_t(size >> 32)), both32(uint32_t(size))}); // BP 5-12 high, 13-20 low
    d.push_back(depth);                                                     // BP 21
    return entry("SF", d);
}

Bytes sfOld(uint32_t size) { return entry("SF", both32(size)); }

Bytes zf(const std::string &algorithm, uint8_t headerSize, uint8_t blockLog, uint32_t size)
{
    Bytes d = {uint8_t(algorithm.at(0)), uint8_t(algorithm.at(1)), headerSize, blockLog}; // BP 5-8
    append(d, both32(size));                                                            // BP 9-16
    return entry("ZF", d);
}

Bytes rootField(const std::string &erId, uint8_t skip)
{
    Bytes f = sp(skip);
    append(f, px(040755, 2, 0, 0));
    if (!erId.empty())
        append(f, er(erId, "THE ROCK RIDGE INTERCHANGE PROTOCOL", "SEE THE STANDARD"));
    return f;
}

Spilled spill(const std::vector<Bytes> &entries, size_t room, uint32_t block, uint32_t offset)
{
    Spilled s;
    size_t i = 0;
    // Stops at the first entry that does not fit beside the CE entry. With room 100 and entries of
    // 40, 40 and 10 bytes, only the first stays; the last moves to the area too, which keeps the
    // order.
    for (; i < entries.size() && s.field.size() + entries[i].size() + 28 <= room; ++i)
        append(s.field, entries[i]);
    for (; i < entries.size(); ++i)
        append(s.area, entries[i]);
    append(s.field, ce(block, offset, uint32_t(s.area.size())));
    return s;
}

} // namespace rrb
