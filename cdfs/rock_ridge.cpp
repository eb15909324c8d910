// The Rock Ridge entries of one directory record read into the extension's
// record (see rock_ridge.h), and discfs_cdfs_dread_rr: the directory read
// that gives them beside the published record.
#include "rock_ridge.h"

#include <stdint.h>

#include <discfs/cdfs.h>

#include "device/media_refusal.h"
#include "dir_read.h"
#include "limits.h"
#include "handles.h"
#include "volume.h"

namespace rrip {

namespace {
bool sameId(const unsigned char *id, unsigned long length, const char *name)
{
    unsigned long n = 0;
    while (name[n])
        ++n;
    return n == length && ut_memcmp(id, name, n) == 0;
}
} // namespace

unsigned char versionOfId(const unsigned char *id, unsigned long length)
{
    if (sameId(id, length, kId109))
        return 1;
    if (sameId(id, length, kId110))
        return 2;
    if (sameId(id, length, kId112))
        return 3;
    return 0;
}

} // namespace rrip

namespace dfs {
namespace iso {
namespace {

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar
// (month 1-12).
int64_t daysFromEpoch(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilTime {
    int64_t year;
    unsigned month, day, hour, minute, second;
    unsigned long nanoseconds;
    signed char gmtOffset;
};

// A stamp whose fields are all zero records no time (ECMA-119 9.1.5,
// 8.4.26.1); one whose fields are out of range cannot be a time and is left
// unrecorded too rather than refusing the entry for it.
void setTime(const CivilTime &t, bool unspecified, tagDISCFS_CDFS_TIME *out)
{
    if (unspecified || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
        t.second > 60)
        return;
    const int64_t local = ((daysFromEpoch(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
    // The stamp is local time at the recorded offset from Greenwich.
    out->llSeconds = local - int64_t(t.gmtOffset) * 15 * 60;
    out->dwNanoseconds = t.nanoseconds;
    out->bGmtOffset = t.gmtOffset;
    out->bRecorded = 1;
}

// ECMA-119 9.1.5: years since 1900, month, day, hour, minute, second, offset.
void shortTime(const unsigned char *p, tagDISCFS_CDFS_TIME *out)
{
    namespace rt = ecma119::rec_time;
    CivilTime t{rt::kBaseYear + int64_t(p[rt::kYearsSince1900]), p[rt::kMonth], p[rt::kDay], p[rt::kHour],
                p[rt::kMinute], p[rt::kSecond], 0, static_cast<signed char>(p[rt::kGmtOffset])};
    bool zero = true;
    for (unsigned i = 0; i < rrip::tf::kShort; ++i)
        zero = zero && p[i] == 0;
    setTime(t, zero, out);
}

bool digits(const unsigned char *p, unsigned n, unsigned long *value)
{
    *value = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        *value = *value * 10 + (p[i] - '0');
    }
    return true;
}

// ECMA-119 8.4.26.1: digits, then the offset byte.
void longTime(const unsigned char *p, tagDISCFS_CDFS_TIME *out)
{
    namespace lt = rrip::long_time;
    unsigned long year, month, day, hour, minute, second, hundredths;
    if (!digits(p + lt::kYear, 4, &year) || !digits(p + lt::kMonth, 2, &month) || !digits(p + lt::kDay, 2, &day) ||
        !digits(p + lt::kHour, 2, &hour) || !digits(p + lt::kMinute, 2, &minute) ||
        !digits(p + lt::kSecond, 2, &second) || !digits(p + lt::kHundredths, 2, &hundredths))
        return;
    const signed char offset = static_cast<signed char>(p[lt::kGmtOffset]);
    const bool zero = year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0 &&
                      hundredths == 0 && offset == 0;
    CivilTime t{int64_t(year), unsigned(month), unsigned(day), unsigned(hour), unsigned(minute), unsigned(second),
                hundredths * 10000000ul, offset};
    setTime(t, zero, out);
}

// Collects the Rock Ridge entries of one record. NM and SL may each be
// spread over several entries (and continuation areas); the state of the
// one being assembled is kept across entries.
class RockRidgeVisitor : public SuspVisitor {
public:
    explicit RockRidgeVisitor(tagDISCFS_CDFS_RR &rr) : rr_(rr) {}

    unsigned long entry(const unsigned char *e) override
    {
        const unsigned long length = susp::length(e);
        if (susp::is(e, rrip::px::kSignature))
            return posix(e, length);
        if (susp::is(e, rrip::pn::kSignature)) {
            if (length != rrip::pn::kLength)
                return refuseMedium(DFS_BAD_ENTRY);
            rr_.dwFields |= DISCFS_RR_PN;
            rr_.dwDevHigh = ecma119::both32(e, rrip::pn::kHigh);
            rr_.dwDevLow = ecma119::both32(e, rrip::pn::kLow);
            return DFS_OK;
        }
        if (susp::is(e, rrip::sl::kSignature))
            return link(e, length);
        if (susp::is(e, rrip::nm::kSignature))
            return name(e, length);
        if (susp::is(e, rrip::link::kChild) || susp::is(e, rrip::link::kParent)) {
            if (length != rrip::link::kLength)
                return refuseMedium(DFS_BAD_ENTRY);
            const bool child = susp::is(e, rrip::link::kChild);
            rr_.dwFields |= child ? DISCFS_RR_CL : DISCFS_RR_PL;
            (child ? rr_.dwChild : rr_.dwParent) = ecma119::both32(e, rrip::link::kLocation);
            return DFS_OK;
        }
        if (susp::is(e, rrip::re::kSignature)) {
            rr_.dwFields |= DISCFS_RR_RE;
            return DFS_OK;
        }
        if (susp::is(e, rrip::tf::kSignature))
            return times(e, length);
        if (susp::is(e, rrip::sf::kSignature))
            return sparse(e, length);
        if (susp::is(e, rrip::zf::kSignature))
            return zisofs(e, length);
        return DFS_OK; // RR, ER, ES and the entries of other extensions
    }

    // After the last entry: a name or link left to be continued never ends.
    unsigned long finish() const
    {
        if (nameOpen_ || linkOpen_)
            return refuseMedium(DFS_BAD_ENTRY);
        // An NM that names nothing, neither a name nor "." or "..".
        if ((rr_.dwFields & DISCFS_RR_NM) && rr_.dwNameLen == 0 &&
            !(rr_.dwNameFlags & (rrip::nm::kCurrent | rrip::nm::kParent)))
            return refuseMedium(DFS_BAD_ENTRY);
        return DFS_OK;
    }

private:
    unsigned long posix(const unsigned char *e, unsigned long length)
    {
        if (length != rrip::px::kLength && length != rrip::px::kLengthOld)
            return refuseMedium(DFS_BAD_ENTRY);
        rr_.dwFields |= DISCFS_RR_PX;
        rr_.dwMode = ecma119::both32(e, rrip::px::kMode);
        rr_.dwLinks = ecma119::both32(e, rrip::px::kLinks);
        rr_.dwUid = ecma119::both32(e, rrip::px::kUid);
        rr_.dwGid = ecma119::both32(e, rrip::px::kGid);
        if (length == rrip::px::kLength) {
            rr_.dwFields |= DISCFS_RR_PX_SERIAL;
            rr_.dwSerial = ecma119::both32(e, rrip::px::kSerial);
        }
        return DFS_OK;
    }

    unsigned long name(const unsigned char *e, unsigned long length)
    {
        if (length < rrip::nm::kContent)
            return refuseMedium(DFS_BAD_ENTRY);
        // One name per record: NM entries after the one that ends it are not read.
        if ((rr_.dwFields & DISCFS_RR_NM) && !nameOpen_)
            return DFS_OK;
        const unsigned flags = e[rrip::nm::kFlags];
        rr_.dwFields |= DISCFS_RR_NM;
        rr_.dwNameFlags = flags;
        nameOpen_ = (flags & rrip::nm::kContinue) != 0;
        if (flags & (rrip::nm::kCurrent | rrip::nm::kParent))
            return DFS_OK;
        const unsigned long n = length - rrip::nm::kContent;
        if (rr_.dwNameLen + n > DISCFS_RR_NAME_MAX)
            return DFS_SIZE_RANGE;
        ut_memcpy(rr_.abName + rr_.dwNameLen, e + rrip::nm::kContent, n);
        rr_.dwNameLen += n;
        return DFS_OK;
    }

    unsigned long append(const unsigned char *p, unsigned long n)
    {
        if (rr_.dwLinkLen + n > DISCFS_RR_LINK_MAX)
            return DFS_SIZE_RANGE;
        ut_memcpy(rr_.abLink + rr_.dwLinkLen, p, n);
        rr_.dwLinkLen += n;
        return DFS_OK;
    }

    // One component record (4.1.3.1) of the link, joined to the one before it
    // by "/" unless that one goes on in this one or is the root.
    unsigned long component(unsigned flags, const unsigned char *content, unsigned long n)
    {
        namespace sl = rrip::sl;
        static const unsigned char kSlash[] = "/";
        static const unsigned char kDots[] = "..";
        unsigned long status = DFS_OK;
        if (rr_.dwLinkLen && !componentOpen_ && !afterRoot_)
            status = append(kSlash, 1);
        if (status != DFS_OK)
            return status;
        afterRoot_ = (flags & (sl::kRoot | sl::kVolumeRoot)) != 0;
        componentOpen_ = (flags & sl::kComponentContinue) != 0;
        if (afterRoot_)
            return append(kSlash, 1);
        if (flags & sl::kCurrent)
            return append(kDots, 1);
        if (flags & sl::kParent)
            return append(kDots, 2);
        if (flags & sl::kHost)
            return DFS_OK; // no host name is substituted: the component is empty
        return append(content, n);
    }

    unsigned long link(const unsigned char *e, unsigned long length)
    {
        namespace sl = rrip::sl;
        if (length < sl::kComponents)
            return refuseMedium(DFS_BAD_ENTRY);
        // One link per record: SL entries after the one that ends it are not read.
        if ((rr_.dwFields & DISCFS_RR_SL) && !linkOpen_)
            return DFS_OK;
        rr_.dwFields |= DISCFS_RR_SL;
        unsigned long pos = sl::kComponents;
        while (pos < length) {
            if (length - pos < sl::kComponentContent)
                return refuseMedium(DFS_BAD_ENTRY);
            const unsigned char *c = e + pos;
            const unsigned long n = c[sl::kComponentLength];
            if (n > length - pos - sl::kComponentContent)
                return refuseMedium(DFS_BAD_ENTRY);
            const unsigned long status = component(c[sl::kComponentFlags], c + sl::kComponentContent, n);
            if (status != DFS_OK)
                return status;
            pos += sl::kComponentContent + n;
        }
        linkOpen_ = (e[sl::kFlags] & sl::kContinue) != 0;
        // The link's last component cannot go on after the link has ended.
        if (!linkOpen_ && componentOpen_)
            return refuseMedium(DFS_BAD_ENTRY);
        return DFS_OK;
    }

    unsigned long times(const unsigned char *e, unsigned long length)
    {
        namespace tf = rrip::tf;
        if (length < tf::kStamps)
            return refuseMedium(DFS_BAD_ENTRY);
        const unsigned flags = e[tf::kFlags];
        const unsigned size = (flags & tf::kLongForm) ? tf::kLong : tf::kShort;
        unsigned long pos = tf::kStamps;
        for (unsigned i = 0; i < tf::kStampCount; ++i) {
            if (!(flags & (1u << i)))
                continue;
            if (length - pos < size)
                return refuseMedium(DFS_BAD_ENTRY);
            tagDISCFS_CDFS_TIME &t = rr_.aTimes[i];
            ut_memset(&t, 0, sizeof t);
            if (size == tf::kLong)
                longTime(e + pos, &t);
            else
                shortTime(e + pos, &t);
            pos += size;
        }
        rr_.dwFields |= DISCFS_RR_TF;
        return DFS_OK;
    }

    unsigned long sparse(const unsigned char *e, unsigned long length)
    {
        namespace sf = rrip::sf;
        if (length == sf::kLength) {
            rr_.qwSparseSize = (uint64_t(ecma119::both32(e, sf::kSizeHigh)) << 32) | ecma119::both32(e, sf::kSizeLow);
            rr_.bSparseDepth = e[sf::kDepth];
        } else if (length == sf::kLengthOld) {
            rr_.qwSparseSize = ecma119::both32(e, sf::kSizeOld);
            rr_.bSparseDepth = 0;
        } else {
            return refuseMedium(DFS_BAD_ENTRY);
        }
        rr_.dwFields |= DISCFS_RR_SF;
        return DFS_OK;
    }

    unsigned long zisofs(const unsigned char *e, unsigned long length)
    {
        namespace zf = rrip::zf;
        if (length != zf::kLength)
            return refuseMedium(DFS_BAD_ENTRY);
        rr_.dwFields |= DISCFS_RR_ZF;
        rr_.abZfAlgorithm[0] = e[zf::kAlgorithm];
        rr_.abZfAlgorithm[1] = e[zf::kAlgorithm + 1];
        rr_.bZfHeaderSize = e[zf::kHeaderSize];
        rr_.bZfBlockLog = e[zf::kBlockLog];
        rr_.qwZfSize = ecma119::both32(e, zf::kSize);
        return DFS_OK;
    }

    tagDISCFS_CDFS_RR &rr_;
    bool nameOpen_ = false;
    bool linkOpen_ = false;
    bool componentOpen_ = false;
    bool afterRoot_ = false;
};

} // namespace

unsigned long readRockRidge(const tagCDFS_VOLUME *vol, unsigned long blockSize, const unsigned char *rec,
                            unsigned skip, tagDISCFS_CDFS_RR *rr)
{
    ut_memset(rr, 0, sizeof *rr);
    const unsigned char *field;
    unsigned long length;
    systemUseField(rec, skip, &field, &length);
    RockRidgeVisitor visitor(*rr);
    const unsigned long status = walkSystemUse(vol, blockSize, field, length, visitor, &rr->dwContinuations);
    if (status != DFS_OK)
        return status;
    return visitor.finish();
}

namespace {

// The Rock Ridge view of the record discfs_cdfs_dread_rr just read.
unsigned long readEntryRockRidge(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY &entry,
                                 const unsigned char *rec, const tagDISCFS_CDFS_SUSP &susp, tagDISCFS_CDFS_RR *rr)
{
    const tagCDFS_VOLUME *vol = mounted();
    unsigned long blockSize;
    unsigned long status = logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;
    unsigned long root;
    status = rootStart(vol, dir->bWide != 0, &root);
    if (status != DFS_OK)
        return status;
    const bool rootDot = entry.dwDirectory == root && entry.dwOffset == 0;
    status = readRockRidge(vol, blockSize, rec, skipFor(susp, rootDot), rr);
    // Without Rock Ridge the walk only checks the System Use entries.
    if (status == DFS_OK && !susp.bRockRidge) {
        const unsigned long areas = rr->dwContinuations;
        ut_memset(rr, 0, sizeof *rr);
        rr->dwContinuations = areas;
    }
    return status;
}

} // namespace
} // namespace iso
} // namespace dfs

extern "C" {

// discfs_cdfs_dread, and the Rock Ridge view of the entry delivered, read with
// the tree's SP (see rockridge.h). Returns the statuses of discfs_cdfs_dread;
// 3 (a name or link target too long); 5 (a malformed System Use entry or
// continuation chain); 13; 14. `info`, `entry` and `rr` are zero-filled on
// every status but 0.
unsigned long discfs_cdfs_dread_rr(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info, tagDISCFS_CDFS_ENTRY *entry,
                                   const tagDISCFS_CDFS_SUSP *susp, tagDISCFS_CDFS_RR *rr)
{
    if (rr)
        ut_memset(rr, 0, sizeof *rr);
    const bool systemUse = susp && susp->bPresent;
    tagDISCFS_CDFS_ENTRY place;
    tagDISCFS_CDFS_ENTRY *at = entry ? entry : &place;
    unsigned char record[dfs::iso::kMaxRecordBytes];
    unsigned long status = dfs::iso::readDirectory(dir, info, at, systemUse ? record : nullptr);
    if (status != DFS_OK || !systemUse)
        return status;
    tagDISCFS_CDFS_RR local;
    status = dfs::iso::readEntryRockRidge(dir, *at, record, *susp, rr ? rr : &local);
    if (status != DFS_OK) {
        ut_memset(info, 0, sizeof *info);
        ut_memset(at, 0, sizeof *at);
        if (rr)
            ut_memset(rr, 0, sizeof *rr);
    }
    return status;
}

} // extern "C"
