// The command line of mboxhost: commands, options and their help texts.
#ifndef MBOXHOST_CLI_H
#define MBOXHOST_CLI_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"

namespace host {

struct ParseResult {
    bool ok = false;
    std::string error;  // one line, for a usage error
    Options options;
};

// args: the arguments after the program name.  expand: gives the names an
// operand stands for (Windows wildcards, sys::ExpandWildcards); options and
// their values are never expanded.
ParseResult ParseArguments(const std::vector<std::string> &args,
                           std::vector<std::string> (*expand)(const std::string &) = nullptr);

struct NumberRange {
    uint64_t first, last;  // inclusive
};
// Message numbers and ranges, "3", "10-20"; false, with a one-line error,
// for anything else.
bool ParseNumberList(const std::vector<std::string> &words, std::vector<NumberRange> *ranges, std::string *error);

// A size in bytes: a number, optionally followed by K, M, G or T (powers
// of 1024, also written KiB, MiB, ...); at least 1.
bool ParseSize(const std::string &text, uint64_t *bytes);

// Decimal, or hexadecimal after 0x; no sign, no spaces.
bool ParseNumber(const std::string &text, uint64_t max, uint64_t *value);

std::string ProgramHelp();
// The options a command takes ("" or an unknown name: those of every
// command), each by the name its help text shows.
std::vector<std::string> OptionsOf(const std::string &command);
// "" for an unknown command.
std::string CommandHelp(const std::string &command);
std::string VersionText();

}  // namespace host

#endif
