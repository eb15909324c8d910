// Names between the disc, the terminal and the host file system: UTF-16BE to
// UTF-8 and back, escaping for display, and the safe form of a name used as
// an output path component.
#ifndef DISCFS_TOOLS_TEXT_H
#define DISCFS_TOOLS_TEXT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dtool {

// Big-endian UTF-16 (Joliet and UDF names, surrogate pairs allowed) to UTF-8.
// A lone surrogate becomes U+FFFD.
std::string utf16beToUtf8(const uint8_t *bytes, size_t length);

// UTF-8 to big-endian UTF-16 bytes; nullopt when the input is not UTF-8.
std::optional<std::vector<uint8_t>> utf8ToUtf16be(const std::string &text);

// True when `text` is well-formed UTF-8.
bool isUtf8(const std::string &text);

// A name as shown on a terminal: control characters (C0, DEL, C1), and
// byte sequences that the locale cannot show, are written as escapes
// (\n, \t, \xHH), and a backslash as \\, so no byte of the disc reaches the
// terminal as a command. `utf8` says whether the locale's character set is
// UTF-8; otherwise every byte above 0x7E is escaped.
std::string escapeForTerminal(const std::string &name, bool utf8);

// `text` as well-formed UTF-8 (for --json): unchanged when it is UTF-8;
// otherwise every byte that is not part of a well-formed sequence is written
// as the text \xHH and every backslash as \\.
std::string escapeInvalidUtf8(const std::string &text);

// Whether the locale's character set (LC_CTYPE) is UTF-8.
bool localeIsUtf8();

// The name as a single component of an output path, or nullopt for names
// that cannot be one at all ("", ".", ".."). A '/', a NUL, control
// characters and backslashes are written as \xHH escapes, so the result
// never names another directory.
std::optional<std::string> safeComponent(const std::string &name);

} // namespace dtool

#endif
