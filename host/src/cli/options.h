// What one run is asked to do, as data: the command line fills it in
// (cli.h) and each command hands it to libmboxhost as its records
// (mboxhost_options, mboxhost_selection, the extract and split records).
// Kept apart from the parser, so that the commands need not include it.
#ifndef MBOXHOST_CLI_OPTIONS_H
#define MBOXHOST_CLI_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>


namespace host {

enum ExitCode {
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
    kExitInterrupted = 130,  // as a shell reports a program ended by Ctrl-C
};

constexpr uint32_t kMaxBufferKb = 65536;
constexpr uint32_t kDefaultBufferKb = 64;  // option 112 when --buffer-kb is absent

// --from, --subject, --since, --until, --header and --utc as given;
// libmboxhost checks them (mboxhost_selection_check) and applies them.
struct SelectionOptions {
    std::string from, subject, since, until;  // "" when not given
    std::vector<std::string> headers;         // --header NAME=RE, as given (list only)
    bool utc = false;                         // a DATE without a zone is UTC
    // Whether any of them narrows the choice.
    bool Active() const {
        return !from.empty() || !subject.empty() || !since.empty() || !until.empty() || !headers.empty();
    }
};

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
    SelectionOptions selection;  // as given, checked by ParseArguments
    bool count = false;
    enum class Sort { None, Date, From, Subject } sort = Sort::None;
    bool size = false;                // --size: a size column or key after the others
    std::vector<std::string> fields;  // --field NAME: a column or key each, after size
    std::string grep;                 // --grep RE (checked by libmboxhost); "" when not given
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

}  // namespace host

#endif
