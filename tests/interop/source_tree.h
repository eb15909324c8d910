// Helpers for tests that read images made by independent tools: a scratch
// directory under the build tree, source trees written from a list of
// files, and running an image maker without a shell.
#ifndef DISCFS_TESTS_INTEROP_SOURCE_TREE_H
#define DISCFS_TESTS_INTEROP_SOURCE_TREE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace interop {

namespace fs = std::filesystem;

// A directory under $DISCFS_BINARY_DIR (or the system temp directory),
// removed with everything in it when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &label)
    {
        const char *build = std::getenv("DISCFS_BINARY_DIR");
        const fs::path base = fs::path(build ? build : fs::temp_directory_path().string()) / "interop-scratch";
        fs::create_directories(base);
        std::string pattern = (base / (label + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed under " + base.string());
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

// Bytes that differ by position and by file, so that a misplaced block shows.
inline std::vector<uint8_t> patternBytes(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 31 + seed * 7 + i / 2048) % 251);
    return v;
}

inline void writeFile(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

inline std::vector<uint8_t> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs argv[0] (found on PATH) with the arguments, stdout going to `out`
// and stderr to `err` (appended; they may be the same file); returns the
// exit status (127 when it cannot be started, 128 when it was killed).
inline int run(const std::vector<std::string> &argv, const fs::path &out, const fs::path &err)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

inline int run(const std::vector<std::string> &argv, const fs::path &log) { return run(argv, log, log); }

inline std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs an image maker and fails the test, with its output, when it fails.
inline void make(const std::vector<std::string> &argv, const fs::path &log)
{
    const int rc = run(argv, log);
    if (rc == 127)
        FAIL() << argv[0] << " is not installed (scripts/deps.sh installs it)";
    ASSERT_EQ(rc, 0) << argv[0] << " failed:\n" << readText(log);
}

} // namespace interop

#endif
