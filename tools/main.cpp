// discfs: reads UDF, ISO 9660 and Joliet disc images through libdiscfs.
//   discfs info IMAGE
//   discfs ls [-l] [-R] IMAGE [PATH...]
//   discfs cat IMAGE PATH...
//   discfs extract [-k] [-v|-q] [--no-perms] [--devices] [--no-same-owner] IMAGE [PATH...] DEST
//   discfs sessions IMAGE
//   discfs mount IMAGE DIR
// IMAGE may also be an optical drive (/dev/sr0).
// Exit status: 0 success, 1 a disc or file-system failure (status shown),
// 2 a usage error.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "device.h"
#include "json_output.h"
#include "fuse_mount.h"
#include "open_device.h"
#include "open_volume.h"
#include "pattern.h"
#include "text.h"
#include "usage_errors.h"
#include "version_info.h"

namespace {

using namespace dtool;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Largest caller cache accepted: 1 GiB keeps every segment within one
// Read (10) transfer.
constexpr uint64_t kMaxCache = 1ull << 30;

// The caller cache given to the ISO 9660 side when --cache is not: it holds
// the path table and the directory blocks a walk reads (a directory is read
// once, on from where its last read ended, and files are placed from its
// listing, so a few segments are enough); the file data is read past it, in
// disc order. A mount reads file data through it as well, and gets more.
constexpr uint64_t kDefaultCache = 256ull << 10;
constexpr uint64_t kDefaultMountCache = 4ull << 20;

// A caller cache: none (0), or 2K (one sector) to 1024M.
std::string checkCacheSize(const std::string &bytes)
{
    const uint64_t value = std::stoull(bytes);
    if (value != 0 && (value < 2048 || value > kMaxCache))
        return "the cache holds 2K to 1024M";
    return {};
}

struct Options {
    std::string fs;
    uint32_t blockSize = 2048;
    bool joliet = false;
    bool primary = false;
    uint32_t session = 0;
    uint64_t cache = 0;
    bool trace = false;
    bool stats = false;
    bool copyRange = false;
    unsigned jobs = 0;
    std::string image;
    std::vector<std::string> paths; // ls, cat: as given (wildcards unexpanded)
    bool longFormat = false;
    bool recursive = false;
    std::vector<std::string> extractArgs;
    ExtractOptions extract;
    bool json = false;
    uint32_t sessionNumber = 0; // 0: not given
    std::string mountDir;
    bool foreground = false;
};

void printStats()
{
    const HostStats &s = hostStats();
    std::fprintf(stderr,
                 "discfs: stats: commands=%llu reads=%llu sectors=%llu heap-peak=%llu heap-live=%llu allocations=%llu\n",
                 (unsigned long long)s.commands, (unsigned long long)s.readCommands,
                 (unsigned long long)s.readSectors, (unsigned long long)s.heapPeak,
                 (unsigned long long)s.heapLive, (unsigned long long)s.allocations);
}

int run(CLI::App &app, const Options &o)
{
    VolumeOptions vo;
    vo.fs = o.fs;
    vo.joliet = o.joliet;
    vo.primary = o.primary;
    std::string destination;
    std::vector<std::string> pathTexts = o.paths; // as given (wildcards unexpanded)
    CLI::App *command = app.get_subcommands().front();
    vo.cacheBytes = uint32_t(app.count("--cache") ? o.cache
                             : command->get_name() == "mount" ? kDefaultMountCache
                                                              : kDefaultCache);
    const std::string name = command->get_name();
    if (name == "extract") {
        destination = o.extractArgs.back();
        pathTexts.assign(o.extractArgs.begin() + 1, o.extractArgs.end() - 1);
    }
    if (pathTexts.empty())
        pathTexts.push_back("/");

    Display display;
    display.terminal = ::isatty(STDOUT_FILENO) == 1;
    display.utf8 = localeIsUtf8();

    DeviceOptions deviceOptions;
    deviceOptions.blockSize = o.blockSize;
    deviceOptions.blockSizeGiven = app.count("--block-size") != 0;
    if (app.count("--session"))
        deviceOptions.session = o.session;
    if (o.sessionNumber)
        deviceOptions.sessionNumber = o.sessionNumber;
    deviceOptions.trace = o.trace;
    if (name == "sessions")
        return o.json ? runSessionsJson(listSessions(o.image, deviceOptions))
                      : runSessions(listSessions(o.image, deviceOptions), display);
    if (name == "mount") {
        if (vo.cacheBytes == 0)
            vo.cacheBytes = kMountCacheBytes;
        const std::string problem = mountPointProblem(o.mountDir);
        if (!problem.empty()) {
            warnAbout(o.mountDir, "cannot mount here: " + problem);
            return kExitFailure;
        }
    }
    OpenedDisc disc;
    try {
        disc = openDisc(o.image, deviceOptions, vo, name == "info");
    } catch (const MountError &e) {
        warnAbout(o.image, std::string("cannot mount: ") + e.what());
        return kExitFailure;
    }
    // `info` shows it among its facts.
    if (!disc.truncation.empty() && name != "info")
        warnAbout(o.image, disc.truncation + " (truncated?)");
    Device &device = *disc.device;
    std::unique_ptr<Volume> volume = std::move(disc.volume);
    if (name == "mount")
        return runMount(std::move(volume), MountRequest{o.image, disc.facts, o.mountDir, o.foreground});
    try {
        if (name == "info")
            return o.json ? runInfoJson(*volume, disc.facts) : runInfo(*volume, disc.facts, display);
        int status = 0;
        const std::vector<DiscPath> paths = expandPaths(*volume, pathTexts, status);
        if (paths.empty())
            return status;
        if (name == "cat")
            return runCat(*volume, paths) | status;
        if (name == "ls")
            return (o.json ? runListJson(*volume, paths, o.recursive)
                           : runList(*volume, paths, o.longFormat, o.recursive, display)) |
                   status;
        ExtractOptions eo = o.extract;
        eo.jobs = o.jobs;
        eo.copyFromImage = o.copyRange ? device.imageFile() : -1;
        eo.image = o.image;
        return runExtract(*volume, paths, destination, eo) | status;
    } catch (const DiscError &e) {
        reportDiscError(o.image, e);
        return kExitFailure;
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    CLI::App app{"discfs: list, read and extract UDF, ISO 9660 and Joliet disc images", "discfs"};
    app.formatter(usageFormatter());
    app.set_version_flag("--version", std::function<std::string()>(versionText),
                         "Print the versions of the tool and of the library, the library's file and the build type");
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 disc or file-system failure (the library's status is shown), "
               "2 usage error, 128 + N extract interrupted by signal N.\n"
               "Paths are written as on the disc from its root: /DIR/FILE.TXT, / for the root. "
               "In a quoted PATH, *, ? and [...] match names as in the shell (\\* for a literal *); "
               "FILE;N names a version on an ISO 9660 disc.");

    Options o;
    app.add_option("--fs", o.fs, "File system to read: udf or iso (default: UDF when the disc has it, else ISO 9660)")
        ->type_name("udf|iso")
        ->check(CLI::IsMember({"udf", "iso"}));
    app.add_option("--block-size", o.blockSize,
                   "Sector size of the image in bytes: 512, 1024, 2048 (default) or 4096; an image without a "
                   "volume at 2048 is probed for UDF at 512, 1024 and 4096")
        ->type_name("N")
        ->check(CLI::IsMember({512u, 1024u, 2048u, 4096u}));
    CLI::Option *joliet =
        app.add_flag("--joliet", o.joliet,
                     "Read the Joliet tree (Unicode names) of an ISO 9660 disc, not its Rock Ridge names. Default: "
                     "the Rock Ridge tree (POSIX names, modes, owners, links) when the disc has it, else Joliet, "
                     "else the 8-bit names");
    app.add_flag("--primary", o.primary,
                 "Read the 8-bit primary tree of an ISO 9660 disc as recorded (8.3 names with ;versions), "
                 "without its Rock Ridge or Joliet names")
        ->excludes(joliet);
    app.add_option("--session", o.session,
                   "Start (LBA) of the last session, as a drive's TOC would report it (default: an image's last "
                   "session, a drive's own answer)")
        ->type_name("LBA");
    app.add_option("--session-number", o.sessionNumber,
                   "The session numbered N (1 to 99), as `discfs sessions` lists them; not with --session")
        ->type_name("N")
        ->check(CLI::Range(1u, 99u))
        ->excludes("--session");
    app.add_option("--cache", o.cache,
                   "Give the library a read cache of SIZE bytes (suffix K or M; 2K to 1024M, 0 for none)")
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::Validator(checkCacheSize, "2K-1024M"));
    app.add_flag("--trace", o.trace, "Print each packet command to stderr");
    app.add_flag("--stats", o.stats,
                 "At the end, print to stderr the packet commands, sectors read and the library's peak heap");

    CLI::App *info = app.add_subcommand("info", "Show the volume: identifiers, dates, sessions, Joliet, Rock Ridge, El Torito; UDF integrity");
    info->add_flag("--json", o.json, "Machine-readable output (see discfs(1), JSON OUTPUT)");
    info->add_option("IMAGE", o.image, "Disc image")->required();

    CLI::App *ls = app.add_subcommand("ls", "List directories (or show files)");
    ls->add_flag("-l", o.longFormat, "Long format: type and permissions, links, owner, group, size (a device's major, minor), date, a link's target");
    ls->add_flag("-R", o.recursive, "List subdirectories recursively");
    ls->add_flag("--json", o.json, "Machine-readable output, every field of -l (see discfs(1), JSON OUTPUT)");
    ls->add_option("IMAGE", o.image, "Disc image")->required();
    ls->add_option("PATH", o.paths,
                   "Directories or files on the disc (default /); wildcards *, ? and [...] when quoted");

    CLI::App *cat = app.add_subcommand("cat", "Write files' bytes to stdout, one after another");
    cat->add_option("IMAGE", o.image, "Disc image")->required();
    cat->add_option("PATH", o.paths, "Files on the disc, written one after another; wildcards when quoted")
        ->required();

    CLI::App *extract = app.add_subcommand(
        "extract", "Copy files or directory trees (default: all) into DEST, keeping dates and recorded permissions");
    extract->add_option("IMAGE [PATH...] DEST", o.extractArgs, "Disc image, paths on the disc, destination directory")
        ->required()
        ->expected(2, CLI::detail::expected_max_vector_size);
    extract->footer("A name DEST already holds is replaced (never written through a link); with -k it is kept. "
                    "The image being read is never replaced. Each file is written unnamed (or under a temporary "
                    "name) and takes its own only when complete, so an interruption leaves no partial file.");
    extract->add_flag("-k,--keep-old-files", o.extract.keepOld,
                      "Never replace a file DEST already holds (each kept file is reported)");
    extract->add_flag("--no-perms", [&](int64_t) { o.extract.modes = false; },
                      "Files rw-r--r--, directories rwxr-xr-x (under the umask) whatever the disc records");
    extract->add_flag("--devices", o.extract.devices,
                      "Create the device nodes the disc records, as root (default: reported, not created)");
    extract->add_flag("--no-same-owner", [&](int64_t) { o.extract.sameOwner = false; },
                      "As root, do not restore the owners the disc records (other users never do)");
    extract->add_flag("-v,--verbose", o.extract.verbose, "Print each file's path in DEST as it is written");
    extract->add_flag("-q,--quiet", o.extract.quiet, "Print nothing but errors (no progress bar)")
        ->excludes("--verbose");
    extract->add_option("--jobs", o.jobs, "Threads that create and write the files (default: one per core, at most 4)")
        ->type_name("N")
        ->check(CLI::Range(1u, 64u));
    extract->add_flag("--copy-range", o.copyRange,
                      "Image files: copy the data of plainly recorded files straight from the image "
                      "(copy_file_range), the library reading only the directories");

    CLI::App *sessions = app.add_subcommand("sessions", "List the sessions: number, start, size, volume identifier");
    sessions->add_flag("--json", o.json, "Machine-readable output (see discfs(1), JSON OUTPUT)");
    sessions->add_option("IMAGE", o.image, "Disc image or drive")->required();

    CLI::App *mount = app.add_subcommand("mount", "Serve the disc read-only on DIR through FUSE (fusermount3 -u DIR)");
    mount->add_flag("--foreground", o.foreground,
                    "Stay in the foreground until unmounted (fusermount3 -u DIR) or interrupted (Ctrl-C, "
                    "SIGTERM: the mount is then removed); exit status 0");
    mount->add_option("IMAGE", o.image, "Disc image or drive")->required();
    mount->add_option("DIR", o.mountDir, "Mount point: a directory no discfs mount serves")->required();

    for (CLI::App *sub : {info, ls, cat, extract, sessions, mount})
        sub->fallthrough();

    try {
        app.parse(argc, argv);
        if (!o.extractArgs.empty())
            o.image = o.extractArgs.front();
        const int status = run(app, o);
        if (o.stats)
            printStats();
        return status;
    } catch (const CLI::Success &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << "discfs: " << explainUsageError(app, e, argc, argv) << "\n\n";
        const auto chosen = app.get_subcommands();
        std::cerr << (chosen.empty() ? app.help() : chosen.front()->help("discfs"));
        return kExitUsage;
    } catch (const std::system_error &e) {
        std::cerr << "discfs: " << e.what() << "\n";
        return kExitFailure;
    } catch (const InputError &e) {
        std::cerr << "discfs: " << escapeForTerminal(o.image, localeIsUtf8()) << ": " << e.what() << "\n";
        return kExitFailure;
    } catch (const SessionError &e) {
        std::cerr << "discfs: " << escapeForTerminal(o.image, localeIsUtf8()) << ": " << e.what() << "\n";
        return kExitFailure;
    }
}
