/*
 * Turns the words after the program name into an Options record or a one-line error, and holds the
 * help and version texts. ParseArguments first splits the words into options and operands by the
 * option table alone, so options may stand before or after the command. Only then, with the
 * command known, does it check that each option fits the command, read the values through
 * ParseNumber, and check the operands. A request for help returns before the operand checks, so it
 * needs no mailbox. The functions share nothing but constant tables, and errors come back as text
 * rather than being printed.
 */
#include "cli.h"

#include <climits>

#ifndef MBOXHOST_VERSION
// Used when the build defines no version; VersionText then gives "mboxhost 0".
#define MBOXHOST_VERSION "0"
#endif

namespace host {

namespace {

// One bit per command, so that a table entry can name several commands by or-ing them. kAll is 0
// and therefore matches no bit test; ParseArguments has to compare with it before masking.
enum CommandBit : unsigned {
    kAll = 0,  // a global option
    kList = 1,
    kExtract = 2,
    kTrace = 4,
};

// takesValue decides whether the parser consumes a value, and commands is a mask of CommandBit
// values.
struct OptionDef {
    const char *name;
    bool takesValue;
    unsigned commands;
};

// The two spellings of an option are separate entries, so code that acts on a name must test both,
// as it does for -o and --output. A new option needs an entry here and a branch in the second loop
// of ParseArguments; without the branch it would be accepted and have no effect.
constexpr OptionDef kOptionDefs[] = {
    {"--help", false, kAll},    {"-h", false, kAll},         {"--version", false, kAll},
    {"--filter", true, kAll},   {"--buffer-kb", true, kAll}, {"--json", false, kList},
    {"--csv", false, kList},    {"--table", false, kList},   {"--plain", false, kList},
    {"--width", true, kList},   {"-o", true, kExtract},      {"--output", true, kExtract},
    {"--offset", true, kExtract}, {"--io", false, kTrace},
};

const OptionDef *FindOption(const std::string &name) {
    for (const OptionDef &def : kOptionDefs)
        if (name == def.name) return &def;
    return nullptr;
}

// Commands without options of their own, such as info, give 0, so the mask test in ParseArguments
// refuses everything but the global options for them.
unsigned CommandBitOf(const std::string &command) {
    if (command == "list") return kList;
    if (command == "extract") return kExtract;
    if (command == "trace") return kTrace;
    return 0;
}

bool IsCommand(const std::string &c) {
    return c == "list" || c == "extract" || c == "trace" || c == "info" || c == "help";
}

// An option as met on the command line, kept until the command is known. def points into the
// constant table, so it stays valid; value is empty for an option that takes none.
struct GivenOption {
    const OptionDef *def;
    std::string value;
};

// Leaves ok at its default of false and the options at their defaults, so nothing half parsed
// reaches the caller.
ParseResult Fail(const std::string &message) {
    ParseResult r;
    r.error = message;
    return r;
}

}  // namespace

bool ParseNumber(const std::string &text, uint64_t max, uint64_t *value) {
    if (text.empty()) return false;
    uint64_t base = 10;
    size_t i = 0;
    // The size test makes a bare "0x" fail: it is read as decimal and stops at the "x". Leading
    // zeros do not mean octal, so "010" is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16, i = 2;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        uint64_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint64_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<uint64_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<uint64_t>(c - 'A' + 10);
        else
            return false;
        // Tests before multiplying, so v cannot wrap even when max is UINT64_MAX. With max 255 and
        // the text "300", v is 30 at the last digit and (255 - 0) / 10 is 25, so the number is
        // refused. max - d is unsigned as well, so max must not be smaller than a single digit;
        // the limits passed in this file are all far above that.
        if (v > (max - d) / base) return false;
        v = v * base + d;
    }
    *value = v;
    return true;
}

ParseResult ParseArguments(const std::vector<std::string> &args) {
    Options o;
    std::vector<GivenOption> given;
    std::vector<std::string> positional;
    bool optionsOver = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // A negative number is an operand gone wrong, not an option: it is
        // left for the operand's own check to name.
        bool negativeNumber = a.size() >= 2 && a[0] == '-' && a[1] >= '0' && a[1] <= '9';
        // A lone "-" and an empty word count as operands too, as does everything after "--", which
        // lets a mailbox name begin with a dash.
        if (optionsOver || a.size() < 2 || a[0] != '-' || negativeNumber) {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsOver = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        size_t eq = a.find('=');
        // Only the long form can carry its value after "=". "-o=x" is looked up whole and ends as
        // an unknown option. The split is at the first "=", so the value may contain more of them.
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        const OptionDef *def = FindOption(name);
        if (def == nullptr) return Fail("unknown option '" + name + "'");
        if (def->takesValue && !hasValue) {
            if (i + 1 >= args.size()) return Fail("option '" + name + "' needs a value");
            // The next word is taken whatever it looks like, even if it begins with a dash, and
            // the increment keeps the loop from reading it again. An empty value passes here; the
            // second loop refuses it where it matters.
            value = args[++i];
        } else if (!def->takesValue && hasValue) {
            return Fail("option '" + name + "' takes no value");
        }
        given.push_back({def, value});
    }

    // These flags are collected ahead of the other checks because they are the only options that
    // make sense without a command.
    for (const GivenOption &g : given) {
        std::string name = g.def->name;
        if (name == "--help" || name == "-h") o.help = true;
        if (name == "--version") o.version = true;
    }
    if (!positional.empty()) {
        o.command = positional[0];
        o.operands.assign(positional.begin() + 1, positional.end());
    }
    ParseResult result;
    result.ok = true;
    if (o.version && o.command.empty()) {
        result.options = o;
        return result;
    }
    if (o.command.empty()) {
        if (o.help) {
            result.options = o;
            return result;
        }
        return Fail("no command given");
    }
    if (!IsCommand(o.command)) return Fail("unknown command '" + o.command + "'");
    if (o.command == "help") {
        if (o.operands.size() > 1) return Fail("help takes at most one command");
        if (!o.operands.empty() && !IsCommand(o.operands[0])) return Fail("unknown command '" + o.operands[0] + "'");
        o.help = true;
        // "help list" is turned into the same result as "list --help": the topic becomes the
        // command and help is set. A plain "help" leaves the command empty, as "--help" alone
        // does.
        o.command = o.operands.empty() ? "" : o.operands[0];
        o.operands.clear();
        result.options = o;
        return result;
    }

    int formats = 0;
    // Options are applied in the order given, so for a repeated one such as --width the last value
    // wins. The formats are the exception, being counted.
    for (const GivenOption &g : given) {
        std::string name = g.def->name;
        if (g.def->commands != kAll && (g.def->commands & CommandBitOf(o.command)) == 0)
            return Fail("option '" + name + "' does not apply to '" + o.command + "'");
        uint64_t n = 0;
        if (name == "--filter") {
            if (g.value.empty()) return Fail("option '--filter' needs a path");
            o.filterPath = g.value;
        } else if (name == "--buffer-kb") {
            // Zero must be refused here, because a bufferKb of 0 in Options stands for the
            // default.
            if (!ParseNumber(g.value, kMaxBufferKb, &n) || n == 0)
                return Fail("--buffer-kb takes a number of kilobytes from 1 to " + std::to_string(kMaxBufferKb));
            o.bufferKb = static_cast<uint32_t>(n);
        } else if (name == "--json" || name == "--csv" || name == "--table" || name == "--plain") {
            // Counts each occurrence, so for list even the same format given twice is refused
            // below.
            ++formats;
            o.format = name == "--json"    ? Options::Format::Json
                       : name == "--csv"   ? Options::Format::Csv
                       : name == "--table" ? Options::Format::Table
                                           : Options::Format::Plain;
        } else if (name == "--width") {
            // The lower limit also keeps a given width apart from 0, which means that no width was
            // given.
            if (!ParseNumber(g.value, 100000, &n) || n < 20) return Fail("--width takes a number of columns, at least 20");
            o.width = static_cast<int>(n);
        } else if (name == "-o" || name == "--output") {
            if (g.value.empty()) return Fail("option '" + name + "' needs a file name");
            o.output = g.value;
        } else if (name == "--offset") {
            // The limit is that of a signed 64-bit offset, so the cast below cannot turn a large
            // value negative.
            if (!ParseNumber(g.value, INT64_MAX, &n)) return Fail("'" + g.value + "' is not an offset");
            o.byOffset = true;
            o.offset = static_cast<int64_t>(n);
        } else if (name == "--io") {
            o.io = true;
        }
    }
    // Placed after the option loop and before the operand checks: "extract --help" works without a
    // mailbox, while "extract --json --help" is still an error.
    if (o.help) {
        result.options = o;
        return result;
    }

    if (o.command == "list") {
        if (formats > 1) return Fail("choose one of --table, --plain, --json and --csv");
        // Format::Auto passes, since the output may yet turn out to be a table.
        if (o.width != 0 && (o.format == Options::Format::Json || o.format == Options::Format::Csv ||
                             o.format == Options::Format::Plain))
            return Fail("--width applies to the table only");
        if (o.operands.empty()) return Fail("list needs at least one mailbox");
    } else if (o.command == "extract") {
        if (o.operands.empty()) return Fail("extract needs a mailbox");
        // With --offset the mailbox is the only operand, so a second one is taken as a message
        // number given as well.
        if (o.byOffset) {
            if (o.operands.size() != 1) return Fail("extract takes a message number or --offset, not both");
        } else {
            if (o.operands.size() != 2) return Fail("extract needs a mailbox and a message number (or --offset)");
            uint64_t n = 0;
            // A word such as "-1" arrives here because the first loop kept it as an operand. For
            // an empty word, operands[1][0] is the terminating null character, so the dash test
            // below is still defined.
            if (!ParseNumber(o.operands[1], UINT64_MAX, &n))
                return Fail("'" + o.operands[1] + "' is not a message number" +
                            (o.operands[1][0] == '-' ? " (messages are numbered from 0)" : ""));
            o.number = n;
        }
    } else if (o.command == "trace") {
        if (o.operands.size() != 1) return Fail("trace needs exactly one mailbox");
    } else if (o.command == "info") {
        if (!o.operands.empty()) return Fail("info takes no arguments");
    }
    result.options = o;
    return result;
}

// The buffer limit is written out in this text, while the error message takes it from
// kMaxBufferKb; a change of the constant must be repeated here.
std::string ProgramHelp() {
    return "Usage: mboxhost [OPTIONS] COMMAND [ARGUMENTS]\n"
           "\n"
           "Loads the mailbox filter as a host engine does, drives it over Unix\n"
           "mailbox files and shows what it delivers.\n"
           "\n"
           "Commands:\n"
           "  list MAILBOX...            one line per message: number, start offset,\n"
           "                             date, sender and subject\n"
           "  extract MAILBOX N          the raw bytes of message N (numbered from 0)\n"
           "  extract MAILBOX --offset O the raw bytes of the message starting at O\n"
           "  trace MAILBOX              every output routine call, one per line\n"
           "  info                       the filter's information values\n"
           "  help [COMMAND]             this text, or a command's\n"
           "\n"
           "Options:\n"
           "  --filter PATH     the filter library to load (default: the one beside\n"
           "                    this program); the host utility library is loaded\n"
           "                    from the same folder\n"
           "  --buffer-kb N     the filter's read buffer, 1 to 65536 kilobytes\n"
           "                    (host option 112)\n"
           "  -h, --help        show help and stop\n"
           "  --version         show the version and stop\n"
           "\n"
           "Exit status: 0 success, 1 failure, 2 wrong usage, 130 interrupted.\n";
}

// The commands tested here must match those in IsCommand, or a valid topic would give an empty
// text.
std::string CommandHelp(const std::string &command) {
    if (command == "list")
        return "Usage: mboxhost list [--table | --plain | --json | --csv] [--width N] MAILBOX...\n"
               "\n"
               "One line per message, in mailbox order: its number (from 0, as extract\n"
               "takes it), the offset where it starts (after its separator line), and\n"
               "its date, sender and subject as UTF-8.\n"
               "\n"
               "  --table     columns fitted to the width, long values cut with an\n"
               "              ellipsis (the default on a terminal)\n"
               "  --plain     tab-separated values in full (the default otherwise)\n"
               "  --json      one JSON object per message and line\n"
               "  --csv       comma-separated values (RFC 4180) with a header record\n"
               "  --width N   width of the table (default: the terminal's, else 80)\n"
               "\n"
               "With several mailboxes the table and plain formats put a line\n"
               "'==> MAILBOX <==' before each; JSON and CSV name the mailbox in\n"
               "every record.\n";
    if (command == "extract")
        return "Usage: mboxhost extract MAILBOX N [-o FILE]\n"
               "       mboxhost extract MAILBOX --offset O [-o FILE]\n"
               "\n"
               "Writes the raw bytes of one message, without its separator line and\n"
               "with one level of '>From ' quoting undone, to standard output or to\n"
               "FILE.  N is the message number that list shows (from 0); O is the\n"
               "start offset that list shows.  The mailbox is scanned first.\n"
               "\n"
               "  -o, --output FILE  write to FILE; it appears only when the copy is\n"
               "                     complete (through a temporary file beside it)\n"
               "  --offset O         choose the message by its start offset\n"
               "\n"
               "A progress bar is shown on standard error when it is a terminal.\n"
               "Ctrl-C stops the copy; FILE is then not written.\n";
    if (command == "trace")
        return "Usage: mboxhost trace [--io] MAILBOX\n"
               "\n"
               "Every call of an output routine, in order, one per line: the routine\n"
               "ID, its name and its arguments; characters also as UTF-8 text.\n"
               "\n"
               "  --io   also show the host I/O calls (lines beginning with 'io')\n";
    if (command == "info")
        return "Usage: mboxhost info\n"
               "\n"
               "The paths of the loaded libraries and the filter's information values\n"
               "(IDs 1 to 13), with its build date and time.\n";
    if (command == "help") return "Usage: mboxhost help [COMMAND]\n";
    return "";
}

std::string VersionText() { return std::string("mboxhost ") + MBOXHOST_VERSION + "\n"; }

}  // namespace host
