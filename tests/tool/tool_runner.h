// Runs the built discfs tool as a user would, capturing its exit status,
// stdout and stderr, or its output on a terminal.
#ifndef DISCFS_TESTS_TOOL_TOOL_RUNNER_H
#define DISCFS_TESTS_TOOL_TOOL_RUNNER_H

#include <gtest/gtest.h>
#include <pty.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interop/source_tree.h"

namespace tooltest {

using namespace interop;

struct ToolResult {
    int status;
    std::string out;
    std::string err;
};

inline std::string toolPath()
{
    const char *build = std::getenv("DISCFS_BINARY_DIR");
    return std::string(build ? build : ".") + "/tools/discfs";
}

// Runs argv (argv[0] found on PATH), capturing its status, stdout and stderr.
inline ToolResult runCapturing(const ScratchDir &scratch, const std::vector<std::string> &argv)
{
    static int serial = 0;
    const std::string n = std::to_string(++serial);
    const fs::path out = scratch / ("out" + n), err = scratch / ("err" + n);
    ToolResult r;
    r.status = run(argv, out, err);
    r.out = readText(out);
    r.err = readText(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

inline ToolResult runTool(const ScratchDir &scratch, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolResult r = runCapturing(scratch, argv);
    if (r.status == 127)
        ADD_FAILURE() << toolPath() << " cannot be started (is the discfs_tool target built?)";
    return r;
}

// Arguments as one line, for messages.
inline std::string joined(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &a : args)
        text += a + " ";
    return text;
}

// The value of one field of the --stats line.
inline uint64_t statsField(const std::string &err, const std::string &field)
{
    const size_t at = err.find(" " + field + "=");
    EXPECT_NE(at, std::string::npos) << field << " in\n" << err;
    return at == std::string::npos ? 0 : std::stoull(err.substr(at + field.size() + 2));
}

// The tool's argv for exec: the prefix (a command that runs the tool), the
// tool, the arguments, a null pointer.
inline std::vector<char *> toolArgv(std::vector<std::string> &argv, const std::vector<std::string> &args,
                                    const std::vector<std::string> &prefix = {})
{
    argv = prefix;
    argv.push_back(toolPath());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargs;
    for (std::string &a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    return cargs;
}

// Everything the tool writes when its stdout and stderr are a terminal.
inline std::string runOnTerminal(const std::vector<std::string> &args)
{
    std::vector<std::string> argv;
    const std::vector<char *> cargs = toolArgv(argv, args);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

// The value of `info`'s line "LABEL: value".
inline std::string infoLine(const std::string &out, const std::string &label)
{
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(label + ":", 0) == 0)
            return line.substr(std::min(line.size(), line.find_first_not_of(' ', label.size() + 1)));
    return "(no " + label + " line)";
}

// ls -R output: directory path -> the names listed under it.
inline std::map<std::string, std::set<std::string>> parseRecursive(const std::string &out)
{
    std::map<std::string, std::set<std::string>> dirs;
    std::istringstream in(out);
    std::string line, current;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.empty()) {
            header = true;
        } else if (header) {
            EXPECT_EQ(line.back(), ':') << line;
            current = line.substr(0, line.size() - 1);
            dirs[current];
            header = false;
        } else {
            dirs[current].insert(line);
        }
    }
    return dirs;
}

} // namespace tooltest

#endif
