// The volume behind every command: UDF, or ISO 9660 (Rock Ridge, Joliet or
// 8-bit tree),
// on the device the command names, at the sector size the image holds.
#include "open_volume.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <unistd.h>

#include "commands.h"
#include "image_device.h"
#include "iso_volume.h"
#include "status_words.h"
#include "udf_volume.h"

namespace dtool {

namespace {

// The sector sizes an image is probed at for UDF when 2048 holds no volume.
constexpr uint32_t kProbedSectorSizes[] = {512, 1024, 4096};

// ECMA-167 3/10.2 Anchor Volume Descriptor Pointer, recognised by its
// descriptor tag (3/7.2): tag identifier 2, the checksum of the tag's
// bytes, and the tag location naming the sector it is read from.
constexpr uint16_t kAnchorTagId = 2;
constexpr uint64_t kAnchorSector = 256;

// Reads all n bytes at `offset` of the image; false when they are not there.
bool readImage(const ImageDevice &image, unsigned char *dst, size_t n, uint64_t offset)
{
    ssize_t got;
    do
        got = ::pread(image.imageFile(), dst, n, off_t(offset));
    while (got < 0 && errno == EINTR);
    return got == ssize_t(n);
}

bool anchorAt(const ImageDevice &image, uint32_t sectorSize, uint64_t sector)
{
    if ((sector + 1) * sectorSize > image.bytes())
        return false;
    unsigned char tag[16];
    if (!readImage(image, tag, sizeof tag, sector * sectorSize))
        return false;
    unsigned sum = 0;
    for (size_t i = 0; i < sizeof tag; ++i)
        if (i != 4)
            sum += tag[i];
    const uint32_t location = uint32_t(tag[12]) | uint32_t(tag[13]) << 8 | uint32_t(tag[14]) << 16 |
                              uint32_t(tag[15]) << 24;
    return (tag[0] | tag[1] << 8) == kAnchorTagId && uint8_t(sum) == tag[4] && location == sector;
}

bool hasUdfAnchor(const ImageDevice &image, uint32_t sectorSize)
{
    const uint64_t sectors = image.bytes() / sectorSize;
    return anchorAt(image, sectorSize, kAnchorSector) || (sectors > kAnchorSector + 1 && anchorAt(image, sectorSize, sectors - 1));
}

// ECMA-167 2/8.3, 3/9.1: the volume recognition sequence from byte 32768 of
// a session, one descriptor in each 2048 bytes (or sector, when larger),
// names a UDF volume with an NSR descriptor; the sequence ends at the first
// descriptor no standard names.
constexpr uint64_t kRecognitionStart = 32768;
constexpr uint32_t kMaxRecognitionDescriptors = 64;
constexpr const char *kRecognitionIds[] = {"BEA01", "TEA01", "CD001", "CDW02", "BOOT2", "NSR02", "NSR03"};

bool namesUdf(const ImageDevice &image, uint64_t sessionByte)
{
    const uint64_t step = std::max<uint64_t>(2048, image.sectorSize());
    for (uint32_t i = 0; i < kMaxRecognitionDescriptors; ++i) {
        unsigned char head[6];
        if (!readImage(image, head, sizeof head, sessionByte + kRecognitionStart + i * step))
            return false;
        const std::string id(reinterpret_cast<const char *>(head + 1), 5);
        if (id == "NSR02" || id == "NSR03")
            return true;
        if (std::find(std::begin(kRecognitionIds), std::end(kRecognitionIds), id) == std::end(kRecognitionIds))
            return false;
    }
    return false;
}

// Whether an image may hold a UDF volume the library would mount: an NSR
// descriptor in the recognition sequence, or an anchor where ECMA-167
// 3/8.4.2.1 puts one (sector 256 of the medium or of the session, the last
// sector, 256 before it).
bool mayHoldUdf(const ImageDevice &image)
{
    const uint32_t S = image.sectorSize();
    const uint64_t sectors = image.bytes() / S, session = image.sessionStart();
    if (namesUdf(image, 0) || (session && namesUdf(image, session * S)))
        return true;
    for (const uint64_t at : {kAnchorSector, session + kAnchorSector, sectors - 1, sectors - 1 - kAnchorSector})
        if (at < sectors && at >= kAnchorSector && anchorAt(image, S, at))
            return true;
    return false;
}

IsoTreeChoice treeChoice(const VolumeOptions &options)
{
    return options.primary ? IsoTreeChoice::Primary : options.joliet ? IsoTreeChoice::Joliet : IsoTreeChoice::Automatic;
}

std::string cause(const char *fileSystem, const DiscError &e) { return std::string(fileSystem) + ": " + statusText(e.status()); }

// On an image: the sector size and how it was chosen, and where the volume
// says it ends against where the image does.
void describeImage(OpenedDisc &disc, const ImageDevice &image, const char *origin, const std::string &shown)
{
    const uint64_t size = image.sectorSize();
    disc.facts.push_back({"Sector size found", std::to_string(size) + " " + shown, "sector_size_origin", std::string(origin)});
    const uint64_t end = disc.volume->recordedEnd(image.sessionStart());
    if (end == 0) {
        disc.facts.push_back({"", "", "volume_sectors"});
        disc.facts.push_back({"", "", "truncated"});
        return;
    }
    disc.facts.push_back({"", "", "volume_sectors", end});
    const bool truncated = end > image.sectorCount();
    if (truncated)
        disc.truncation = "the image ends at sector " + std::to_string(image.sectorCount()) +
                          " but the volume says it holds " + std::to_string(end) + " sectors";
    disc.facts.push_back({truncated ? "Truncated" : "", "yes: " + disc.truncation, "truncated", truncated});
}

} // namespace

std::unique_ptr<Volume> openVolume(Device &device, const VolumeOptions &options)
{
    std::string causes;
    const bool either = options.fs.empty() && !options.joliet && !options.primary;
    // An image that cannot hold a UDF volume is read as ISO 9660 without
    // mounting the UDF side first (its helper's own buffers would count in
    // the library's heap); if that fails, both are tried as below, for the
    // reasons of both.
    if (const auto *image = dynamic_cast<const ImageDevice *>(&device); either && image && !mayHoldUdf(*image)) {
        try {
            return std::make_unique<IsoVolume>(device.table(), treeChoice(options), options.cacheBytes);
        } catch (const DiscError &) {
        }
    }
    if (options.fs == "udf" || either) {
        // A bridge disc carries both; its users expect the UDF tree.
        try {
            return std::make_unique<UdfVolume>(device.table());
        } catch (const DiscError &e) {
            causes = cause("UDF", e);
        }
        if (options.fs == "udf")
            throw MountError(causes);
    }
    try {
        return std::make_unique<IsoVolume>(device.table(), treeChoice(options), options.cacheBytes);
    } catch (const DiscError &e) {
        throw MountError(causes + (causes.empty() ? "" : "; ") + cause("ISO 9660", e));
    }
}

OpenedDisc openDisc(const std::string &path, const DeviceOptions &deviceOptions, const VolumeOptions &options,
                    bool withSessions)
{
    OpenedDisc disc;
    disc.device = openDevice(path, deviceOptions);
    const auto *image = dynamic_cast<const ImageDevice *>(disc.device.get());
    const char *origin = deviceOptions.blockSizeGiven ? "option" : "default";
    std::string shown = deviceOptions.blockSizeGiven ? "(--block-size)" : "(the default)";
    try {
        disc.volume = openVolume(*disc.device, options);
    } catch (const MountError &failed) {
        const bool probe = image && !deviceOptions.blockSizeGiven && options.fs != "iso" && !options.joliet &&
                           !options.primary;
        if (!probe)
            throw;
        std::string causes = failed.what();
        for (const uint32_t size : kProbedSectorSizes) {
            if (size == image->sectorSize() || !hasUdfAnchor(*image, size))
                continue;
            auto probed = std::make_unique<ImageDevice>(path, image->sessionStart(), size);
            if (deviceOptions.trace)
                probed->setTrace(stderr);
            try {
                disc.volume = std::make_unique<UdfVolume>(probed->table());
            } catch (const DiscError &e) {
                causes += "; UDF at " + std::to_string(size) + "-byte sectors: " + statusText(e.status());
                continue;
            }
            disc.device = std::move(probed);
            image = static_cast<const ImageDevice *>(disc.device.get());
            origin = "probed";
            shown = "(probed: no volume at 2048)";
            break;
        }
        if (!disc.volume)
            throw MountError(causes);
    }
    disc.facts = withSessions ? sourceFacts(*disc.device) : disc.device->describe();
    if (image)
        describeImage(disc, *image, origin, shown);
    const auto *iso = dynamic_cast<const IsoVolume *>(disc.volume.get());
    if (options.joliet && iso && !iso->hasJoliet())
        warnAbout(path, "the disc has no Joliet names; the 8-bit names are shown");
    return disc;
}

} // namespace dtool
