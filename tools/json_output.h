// Machine-readable output (--json) in the schema of discfs.schema.json,
// written with nlohmann-json: the documents of `info` and `ls`, and the
// pieces any other command's document is made of.
#ifndef DISCFS_TOOLS_JSON_OUTPUT_H
#define DISCFS_TOOLS_JSON_OUTPUT_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "volume.h"

namespace dtool {

// The "schema_version" of every document; raised when a field changes
// meaning or goes away (new fields may be added without it).
constexpr int kJsonSchemaVersion = 1;

// "2024-05-01T12:00:00Z", or null for a date not recorded or outside the
// years 0000 to 9999.
nlohmann::json jsonTime(const Timestamp &t);

// A new document: {"schema_version": 1}.
nlohmann::json jsonDocument();

// The keyed facts of `lines` as one object (lines without a key are left out).
nlohmann::json jsonFacts(const std::vector<InfoLine> &lines);

// One entry of `ls --json`, found in the directory `dir`.
nlohmann::json jsonEntry(const Entry &entry, const DiscPath &dir);

// Writes `document` to stdout, indented, with a final newline.
void printJson(const nlohmann::json &document);

// `info --json` and `ls --json`; results as runInfo and runList.
int runInfoJson(Volume &volume, const std::vector<InfoLine> &device);
int runListJson(Volume &volume, const DiscPath &path, bool recursive);

} // namespace dtool

#endif
