// Machine-readable output (--json) in the schema of discfs.schema.json,
// written with nlohmann-json: the documents of `info`, `ls` and `sessions`,
// and the pieces any other command's document is made of.
#ifndef DISCFS_TOOLS_JSON_OUTPUT_H
#define DISCFS_TOOLS_JSON_OUTPUT_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sessions.h"
#include "volume.h"

namespace dtool {

// Fields keep the order they are written in.
using Json = nlohmann::ordered_json;

// The "schema_version" of every document; raised when a field changes
// meaning or goes away (new fields may be added without it).
constexpr int kJsonSchemaVersion = 2;

// "2024-05-01T12:00:00Z", or null for a date not recorded or outside the
// years 0000 to 9999.
Json jsonTime(const Timestamp &t);

// A new document: {"schema_version": 2}.
Json jsonDocument();

// The keyed facts of `lines` as one object (lines without a key are left out).
Json jsonFacts(const std::vector<InfoLine> &lines);

// One entry of `ls --json`, found in the directory `dir`.
Json jsonEntry(const Entry &entry, const DiscPath &dir);

// Writes `document` to stdout, indented, with a final newline.
void printJson(const Json &document);

// `info --json`, `ls --json` and `sessions --json`; results as runInfo,
// runList and runSessions.
int runInfoJson(Volume &volume, const std::vector<InfoLine> &device);
// Several paths give one document: their entries in the order given, "path"
// the first of them and "paths" all (when more than one).
int runListJson(Volume &volume, const std::vector<DiscPath> &paths, bool recursive);
int runSessionsJson(const std::vector<Session> &sessions);

} // namespace dtool

#endif
