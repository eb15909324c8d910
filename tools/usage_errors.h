// The command line's mistakes in plain sentences: what the parser rejected,
// said in the words of the usage (unknown command, unknown option, missing
// IMAGE, too many arguments, invalid value for --block-size).
#ifndef DISCFS_TOOLS_USAGE_ERRORS_H
#define DISCFS_TOOLS_USAGE_ERRORS_H

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace dtool {

// The help's formatter: positionals are shown by their names, "[PATH...]"
// for optional and repeated ones, without the parser's type and count marks.
// Set on the application before its subcommands are added (they take it over).
std::shared_ptr<CLI::Formatter> usageFormatter();

// The sentence for `error`, thrown while `app` parsed argv (without the
// "discfs: " prefix). Names from argv are escaped as for a terminal.
std::string explainUsageError(const CLI::App &app, const CLI::ParseError &error, int argc, char **argv);

} // namespace dtool

#endif
