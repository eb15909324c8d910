// Multi-session images made the classic way: each session by genisoimage
// (or xorriso) -C/-M against the disc so far, appended to it, its tree one
// file larger than the last.
#ifndef DISCFS_TESTS_TOOL_MULTISESSION_H
#define DISCFS_TESTS_TOOL_MULTISESSION_H

#include <sys/stat.h>

#include "tool/tool_runner.h"

namespace tooltest {

struct MultiSession {
    fs::path image;
    std::vector<uint32_t> starts; // sector of each session
};

inline uint32_t sectorsOf(const fs::path &p) { return uint32_t(fs::file_size(p) / 2048); }

inline void appendFile(const fs::path &to, const fs::path &from)
{
    std::vector<uint8_t> all = readFile(to), more = readFile(from);
    all.insert(all.end(), more.begin(), more.end());
    writeFile(to, all);
}

// Sessions named S1, S2 ...; session k adds /FILEk.TXT holding "session k".
// `maker` is "genisoimage" or "xorriso".
inline MultiSession makeSessions(const fs::path &dir, const std::string &maker, int count)
{
    MultiSession m;
    m.image = dir / (maker + std::to_string(count) + ".iso");
    const fs::path tree = dir / (maker + "-tree" + std::to_string(count));
    writeFile(tree / "README.TXT", {'r', '\n'});
    const std::vector<std::string> tool =
        maker == "xorriso" ? std::vector<std::string>{"xorriso", "-as", "mkisofs"} : std::vector<std::string>{"genisoimage"};
    for (int k = 1; k <= count; ++k) {
        const std::string text = "session " + std::to_string(k) + "\n";
        writeFile(tree / ("FILE" + std::to_string(k) + ".TXT"), std::vector<uint8_t>(text.begin(), text.end()));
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
    }
    return m;
}

} // namespace tooltest

#endif
