// Multi-session images made the classic way: each session by genisoimage
// (or xorriso -as mkisofs) -C/-M against the disc so far, appended to it, or
// by xorriso itself appending to the image as to a DVD+RW; each session's
// tree one file larger than the last.
#ifndef DISCFS_TESTS_TOOL_MULTISESSION_H
#define DISCFS_TESTS_TOOL_MULTISESSION_H

#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "tool/tool_runner.h"

namespace tooltest {

struct MultiSession {
    fs::path image;
    std::vector<uint32_t> starts; // sector of each session
    std::vector<uint32_t> sizes;  // its sectors
};

inline uint32_t sectorsOf(const fs::path &p) { return uint32_t(fs::file_size(p) / 2048); }

inline void appendFile(const fs::path &to, const fs::path &from)
{
    std::vector<uint8_t> all = readFile(to), more = readFile(from);
    all.insert(all.end(), more.begin(), more.end());
    writeFile(to, all);
}

// The sessions `xorriso -indev IMAGE -toc` lists: "ISO session  :   2 ,  64 ,  65s , S2".
inline void tocSessions(const fs::path &image, const fs::path &dir, MultiSession &m)
{
    const fs::path toc = dir / "toc.log";
    make({"xorriso", "-indev", image.string(), "-toc"}, toc);
    std::istringstream in(readText(toc));
    std::string line;
    while (std::getline(in, line)) {
        unsigned number = 0, start = 0, size = 0;
        if (std::sscanf(line.c_str(), "ISO session : %u , %u , %us", &number, &start, &size) == 3)
            m.starts.push_back(start), m.sizes.push_back(size);
    }
}

// Sessions named S1, S2 ...; session k adds /FILEk.TXT holding "session k",
// and from the second on /GROWk.BIN of `growth` bytes (so that a session can
// be longer than the sectors before it). `maker` is "genisoimage" or
// "xorriso" (xorriso -as mkisofs), each session written apart with -C/-M and
// appended, or "xorriso-dev": xorriso appending to the image itself (-dev),
// as to overwritable media.
inline MultiSession makeSessions(const fs::path &dir, const std::string &maker, int count, size_t growth = 0)
{
    MultiSession m;
    m.image = dir / (maker + std::to_string(count) + "-" + std::to_string(growth) + ".iso");
    const fs::path tree = dir / (maker + "-tree" + std::to_string(count) + "-" + std::to_string(growth));
    writeFile(tree / "README.TXT", {'r', '\n'});
    const std::vector<std::string> tool =
        maker == "xorriso" ? std::vector<std::string>{"xorriso", "-as", "mkisofs"} : std::vector<std::string>{"genisoimage"};
    for (int k = 1; k <= count; ++k) {
        const std::string text = "session " + std::to_string(k) + "\n";
        writeFile(tree / ("FILE" + std::to_string(k) + ".TXT"), std::vector<uint8_t>(text.begin(), text.end()));
        if (k > 1 && growth)
            writeFile(tree / ("GROW" + std::to_string(k) + ".BIN"), patternBytes(growth, unsigned(k)));
        if (maker == "xorriso-dev") {
            make({"xorriso", "-dev", m.image.string(), "-volid", "S" + std::to_string(k), "-map", tree.string(), "/",
                  "-commit"},
                 dir / (maker + "-make.log"));
            continue;
        }
        std::vector<std::string> argv = tool;
        argv.insert(argv.end(), {"-quiet", "-V", "S" + std::to_string(k)});
        const fs::path part = dir / (maker + "-part" + std::to_string(k) + ".iso");
        const uint32_t start = k == 1 ? 0 : sectorsOf(m.image);
        if (k > 1) {
            argv.insert(argv.end(), {"-C", std::to_string(m.starts.back()) + "," + std::to_string(start), "-M",
                                     m.image.string()});
        }
        argv.insert(argv.end(), {"-o", part.string(), tree.string()});
        make(argv, dir / (maker + "-make.log"));
        if (k == 1)
            fs::copy_file(part, m.image, fs::copy_options::overwrite_existing);
        else
            appendFile(m.image, part);
        m.starts.push_back(start);
        // Each session written apart is exactly as long as its file.
        m.sizes.push_back(sectorsOf(part));
    }
    if (maker == "xorriso-dev")
        tocSessions(m.image, dir, m);
    return m;
}

} // namespace tooltest

#endif
