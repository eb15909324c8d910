// Name conversion and escaping for the discfs tool.
#include "text.h"

#include <cstdio>
#include <cstring>

#include <langinfo.h>

namespace dtool {

namespace {

// Converts names between UTF-16BE and UTF-8 and makes them fit for a terminal, for JSON text or
// for a path component. The strict decoder decodeUtf8() is the base of the validity test, the
// conversion to UTF-16 and both escaping functions that look at sequences; appendUtf8() is its
// counterpart and expects a scalar value, which utf16beToUtf8() ensures beforehand. A decoded
// length of 0 marks a bad byte, and each caller decides whether to give up or to escape it and go
// on.
void appendUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length (0 when the bytes
// there are not a well-formed, shortest-form sequence of a scalar value).
size_t decodeUtf8(const std::string &text, size_t i, uint32_t &c)
{
    // Going through uint8_t matters where char is signed, since bytes from 0x80 up would otherwise
    // turn negative in the comparisons.
    const auto byte = [&](size_t k) { return uint8_t(text[k]); };
    const uint8_t b0 = byte(i);
    size_t n;
    uint32_t min;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        // `min` is the smallest value that needs this many bytes; the test at the end uses it to
        // refuse longer spellings.
        n = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // C0 AF, for example, decodes to 0x2F, below the minimum of 0x80, so a slash cannot be hidden
    // in a two-byte form.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

void appendHex(std::string &out, uint8_t b)
{
    char s[5];
    std::snprintf(s, sizeof s, "\\x%02X", b);
    out += s;
}

bool isControl(uint32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

} // namespace

std::string utf16beToUtf8(const uint8_t *bytes, size_t length)
{
    std::string out;
    // An odd last byte is ignored.
    const size_t units = length / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = (uint32_t(bytes[2 * i]) << 8) | bytes[2 * i + 1];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const uint32_t low = (uint32_t(bytes[2 * i + 2]) << 8) | bytes[2 * i + 3];
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half gives ten bits: D83D DE00 yields 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Whatever is still in the surrogate range had no partner, whether it was a first or a
        // second half.
        if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

std::optional<std::vector<uint8_t>> utf8ToUtf16be(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        uint32_t c;
        const size_t n = decodeUtf8(text, i, c);
        if (n == 0)
            return std::nullopt;
        i += n;
        const auto unit = [&](uint32_t u) {
            out.push_back(uint8_t(u >> 8));
            out.push_back(uint8_t(u));
        };
        if (c >= 0x10000) {
            // The reverse split: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

bool isUtf8(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        uint32_t c;
        const size_t n = decodeUtf8(text, i, c);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string escapeInvalidUtf8(const std::string &text)
{
    if (isUtf8(text))
        return text;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        const size_t n = decodeUtf8(text, i, c);
        if (n == 0) {
            // Only one byte is consumed, so decoding can pick up again at the very next one.
            appendHex(out, uint8_t(text[i++]));
        } else if (text[i] == '\\') {
            out += "\\\\";
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string escapeForTerminal(const std::string &name, bool utf8)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const uint8_t b = uint8_t(name[i]);
        if (b == '\\') {
            out += "\\\\";
            ++i;
        } else if (b == '\n') {
            out += "\\n";
            ++i;
        } else if (b == '\t') {
            out += "\\t";
            ++i;
        } else if (b < 0x80) {
            if (isControl(b))
                appendHex(out, b);
            else
                out += char(b);
            ++i;
        } else {
            uint32_t c = 0;
            // With another character set, n stays 0 and each byte from 0x80 up is escaped singly.
            const size_t n = utf8 ? decodeUtf8(name, i, c) : 0;
            if (n == 0 || isControl(c)) {
                // A well-formed C1 control is escaped over its whole length: U+0085 becomes
                // \xC2\x85.
                for (size_t k = 0; k < (n ? n : 1); ++k)
                    appendHex(out, uint8_t(name[i + k]));
                i += n ? n : 1;
            } else {
                out.append(name, i, n);
                i += n;
            }
        }
    }
    return out;
}

// The answer follows the locale in force at the call, so the program must have selected its own
// with setlocale() before; the initial "C" locale is not the user's.
bool localeIsUtf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

std::optional<std::string> safeComponent(const std::string &name)
{
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    std::string out;
    for (char ch : name) {
        const uint8_t b = uint8_t(ch);
        // Escaping the backslash too keeps names apart: "a/b" becomes a\x2Fb, while a name that
        // already contains the text \x2F gets \x5Cx2F. Bytes from 0x80 up pass unchanged.
        if (b == '/' || b == '\\' || b < 0x20 || b == 0x7F)
            appendHex(out, b);
        else
            out += ch;
    }
    return out;
}

} // namespace dtool
