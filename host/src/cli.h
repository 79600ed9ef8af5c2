// The command line of mboxhost: commands, options and their help texts.
#ifndef MBOXHOST_CLI_H
#define MBOXHOST_CLI_H

#include <cstdint>
#include <string>
#include <vector>

#include "select.h"

namespace host {

enum ExitCode {
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
    kExitInterrupted = 130,  // as a shell reports a program ended by Ctrl-C
};

constexpr uint32_t kMaxBufferKb = 65536;
constexpr uint32_t kDefaultBufferKb = 64;  // option 112 when --buffer-kb is absent

struct Options {
    std::string command;                // list, extract, split, trace, info, help; "" with --help/--version alone
    std::vector<std::string> operands;  // after the command
    bool help = false;
    bool version = false;

    std::string filterPath;  // --filter; "" for the one beside the program
    uint32_t bufferKb = 0;   // --buffer-kb; 0: kDefaultBufferKb
    uint64_t maxExpand = 0;  // --max-expand, bytes; 0: the default (source.h)

    // list
    enum class Format { Auto, Table, Plain, Json, Csv } format = Format::Auto;
    int width = 0;  // --width; 0: the terminal's

    // Choosing and ordering messages (list): --from, --subject, --since,
    // --until make the selection; --count shows how many it takes.
    SelectionOptions selection;  // as given (select.h)
    Selection chosen;            // built from it by ParseArguments
    bool count = false;
    enum class Sort { None, Date, From, Subject } sort = Sort::None;
    bool utc = false;    // --utc: the table's dates, and DATEs without a zone
    bool quiet = false;  // --quiet, -q: no warnings about the mailbox
    int threads = 1;     // -j, --jobs: list a mailbox on this many cores (parallel.h)
    std::string index;   // --index FILE: the listing kept for a rescan (index.h)

    // extract
    std::string output;  // -o, --output; "" for standard output
    bool byOffset = false;
    int64_t offset = 0;
    uint64_t number = 0;  // the first message named (operands hold them all)

    // split: one of directory (-d), maildir and mboxOut
    std::string directory, maildir, mboxOut;
    std::string namePattern;  // --name; "" for %n.eml
    bool force = false;

    // trace
    bool io = false;
};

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
