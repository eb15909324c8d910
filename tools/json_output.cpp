// info --json, ls --json and sessions --json: the tool's facts and entries as the documents
// described in discfs.schema.json.
#include "json_output.h"

#include <cstdio>
#include <iostream>

#include "commands.h"
#include "entry_kind.h"
#include "text.h"
#include "timefmt.h"
#include "tree.h"

namespace dtool {

namespace {

// Every string that reaches a document is well-formed UTF-8.
struct FactToJson {
    Json operator()(std::monostate) const { return nullptr; }
    Json operator()(const std::string &s) const { return escapeInvalidUtf8(s); }
    Json operator()(uint64_t n) const { return n; }
    Json operator()(bool b) const { return b; }
    Json operator()(const Timestamp &t) const { return jsonTime(t); }
    Json operator()(const std::vector<std::string> &names) const
    {
        Json list = Json::array();
        for (const std::string &n : names)
            list.push_back(escapeInvalidUtf8(n));
        return list;
    }
};

std::string hexBytes(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes)
        out += digits[b >> 4], out += digits[b & 15];
    return out;
}

} // namespace

Json jsonTime(const Timestamp &t)
{
    // 0000-01-01 and 9999-12-31 23:59:59 UTC.
    constexpr int64_t kFirst = -62167219200, kLast = 253402300799;
    if (!t.valid || t.seconds < kFirst || t.seconds > kLast)
        return nullptr;
    std::string text = formatUtc(t); // "YYYY-MM-DD HH:MM:SS UTC"
    return text.substr(0, 10) + "T" + text.substr(11, 8) + "Z";
}

Json jsonDocument() { return {{"schema_version", kJsonSchemaVersion}}; }

Json jsonFacts(const std::vector<InfoLine> &lines)
{
    Json facts = Json::object();
    for (const InfoLine &l : lines)
        if (!l.key.empty())
            facts[l.key] = std::visit(FactToJson{}, l.data);
    return facts;
}

Json jsonEntry(const Entry &entry, const DiscPath &dir)
{
    DiscPath path = dir;
    path.push_back(entry.name);
    const bool link = isSymlink(entry), device = isDevice(entry);
    Json e = {
        {"name", escapeInvalidUtf8(entry.name)},
        {"path", escapeInvalidUtf8(formatDiscPath(path))},
        {"type", entry.directory ? "directory" : "file"},
        {"size", shownSize(entry)},
        {"modified", jsonTime(entry.modified)},
        {"mode", entry.mode & 07777},
        {"uid", entry.uid},
        {"gid", entry.gid},
        {"version", entry.version ? Json(entry.version) : Json(nullptr)},
        {"kind", kindFacts(entry).key},
        {"link_target", link ? Json(escapeInvalidUtf8(entry.linkTarget)) : Json(nullptr)},
        {"links", entry.links ? Json(entry.links) : Json(nullptr)},
        {"serial", entry.serial ? Json(entry.serial) : Json(nullptr)},
        {"device_major", device ? Json(entry.deviceMajor) : Json(nullptr)},
        {"device_minor", device ? Json(entry.deviceMinor) : Json(nullptr)},
        {"owner_recorded", entry.ownerRecorded},
        {"accessed", jsonTime(entry.accessed)},
        {"changed", jsonTime(entry.changed)},
        {"compressed", entry.compressed},
    };
    if (!isUtf8(entry.name))
        e["name_hex"] = hexBytes(entry.name);
    if (link && !isUtf8(entry.linkTarget))
        e["link_target_hex"] = hexBytes(entry.linkTarget);
    return e;
}

void printJson(const Json &document)
{
    std::fflush(stdout);
    std::cout << document.dump(2) << '\n' << std::flush;
}

int runInfoJson(Volume &volume, const std::vector<InfoLine> &device)
{
    Json doc = jsonDocument();
    doc["source"] = jsonFacts(device);
    doc["volume"] = jsonFacts(volume.describe());
    printJson(doc);
    return 0;
}

int runListJson(Volume &volume, const std::vector<DiscPath> &paths, bool recursive)
{
    Json doc = jsonDocument();
    doc["path"] = escapeInvalidUtf8(formatDiscPath(paths.empty() ? DiscPath() : paths.front()));
    if (paths.size() > 1) {
        Json all = Json::array();
        for (const DiscPath &p : paths)
            all.push_back(escapeInvalidUtf8(formatDiscPath(p)));
        doc["paths"] = std::move(all);
    }
    doc["recursive"] = recursive;
    Json entries = Json::array();
    int status = 0;
    for (const DiscPath &path : paths) {
        try {
            const Entry top = volume.stat(path);
            if (!top.directory) {
                entries.push_back(jsonEntry(top, DiscPath(path.begin(), path.end() - 1)));
            } else if (!recursive) {
                const Listing listing = volume.list(path);
                status |= reportListingErrors(path, listing);
                for (const Entry &e : listing.entries)
                    entries.push_back(jsonEntry(e, path));
            } else {
                status |= walkTree(volume, path, [&](const DiscPath &dir, const std::vector<Entry> &list) {
                    for (const Entry &e : list)
                        entries.push_back(jsonEntry(e, dir));
                });
            }
        } catch (const DiscError &e) {
            reportPathError(volume, path, e);
            // One path that cannot be listed leaves nothing to give.
            if (paths.size() == 1)
                return 1;
            status = 1;
        }
    }
    doc["entries"] = std::move(entries);
    printJson(doc);
    return status;
}

int runSessionsJson(const std::vector<Session> &sessions)
{
    Json doc = jsonDocument();
    Json list = Json::array();
    for (const Session &s : sessions)
        list.push_back({{"number", s.number},
                        {"start", s.start},
                        {"sectors", s.size},
                        {"volume_identifier", s.volumeId.empty() ? Json(nullptr) : Json(escapeInvalidUtf8(s.volumeId))}});
    doc["sessions"] = std::move(list);
    printJson(doc);
    return 0;
}

} // namespace dtool
