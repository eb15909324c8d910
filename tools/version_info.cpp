// The versions of the tool and of the library it runs with.
#include "version_info.h"

#include <cstring>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <discfs/cdfs.h>

namespace dtool {

namespace {

struct Loaded {
    std::string path;
    std::string soname;
};

// The SONAME recorded in the dynamic section of the object loaded as `path`.
std::string sonameOf(const std::string &path)
{
    struct Search {
        const std::string *path;
        std::string soname;
    } search{&path, {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (!info->dlpi_name || *s->path != info->dlpi_name)
                return 0;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type != PT_DYNAMIC)
                    continue;
                const auto *dyn = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                ElfW(Addr) strtab = 0;
                ElfW(Word) soname = 0;
                bool hasSoname = false;
                for (; dyn->d_tag != DT_NULL; ++dyn) {
                    if (dyn->d_tag == DT_STRTAB)
                        strtab = dyn->d_un.d_ptr;
                    if (dyn->d_tag == DT_SONAME)
                        soname = dyn->d_un.d_val, hasSoname = true;
                }
                // The dynamic linker relocates the section's addresses on
                // this platform; an unrelocated one is an offset from the base.
                if (strtab && strtab < info->dlpi_addr)
                    strtab += info->dlpi_addr;
                if (strtab && hasSoname)
                    s->soname = reinterpret_cast<const char *>(strtab + soname);
            }
            return 1;
        },
        &search);
    return search.soname;
}

// The object that holds the library's code, found from one of its functions.
Loaded loadedLibrary()
{
    Loaded l;
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    if (dladdr(reinterpret_cast<void *>(&cdfs_mount), &info) == 0 || !info.dli_fname)
        return l;
    l.path = info.dli_fname;
    l.soname = sonameOf(l.path);
    return l;
}

} // namespace

std::string versionText()
{
    const std::string buildType = DISCFS_BUILD_TYPE;
    std::string text = "discfs " DISCFS_VERSION " (" + (buildType.empty() ? std::string("no build type") : buildType) +
                       " build)\n";
    // The library exports no version query: the version is the one the tool
    // was built with.
    text += "library: libdiscfs " DISCFS_VERSION " (built against)\n";
    const Loaded l = loadedLibrary();
    if (l.path.empty())
        text += "library file: not found";
    else if (l.soname.empty())
        text += "library file: " + l.path + " (linked into the tool, no SONAME)";
    else
        text += "library file: " + l.path + " (SONAME " + l.soname + ")";
    return text;
}

} // namespace dtool
