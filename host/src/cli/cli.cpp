/*
 * Turns the words of a command line into an Options record, or into an error message, and holds
 * the help and version texts. ParseArguments works in stages: it gathers options and operands in
 * any order, settles the command word, checks each option against the command and its value, and
 * last checks the combination and the operands. One table, kOptionDefs, drives both the parsing
 * and OptionsOf. The number and size readers report failure by their return value, and
 * ParseArguments turns that into a message through Fail. Nothing here opens a mailbox or prints,
 * and no state outlives a call.
 */
#include "cli/cli.h"

#include <cctype>
#include <climits>

#include "mboxfilter/mboxhost.h"
#include "cli/library.h"

#ifndef MBOXHOST_VERSION
// Used when the build defines no version. A definition from the build must be a string literal,
// quotes included, because VersionText appends it to a std::string.
#define MBOXHOST_VERSION "0"
#endif

namespace host {

namespace {

// One bit per command that has options of its own, so a table row can name several: kList | kSplit
// is 9, and 9 & kExtract is 0, which makes extract refuse that option. kAll is 0 and has no bit to
// test, so code must compare with it before masking.
enum CommandBit : unsigned {
    kAll = 0,  // a global option
    kList = 1,
    kExtract = 2,
    kTrace = 4,
    kSplit = 8,
};

// One accepted spelling of an option. The short and long forms of an option are separate rows, so
// takesValue and commands have to agree between them.
struct OptionDef {
    const char *name;
    bool takesValue;
    unsigned commands;
};

// A new option needs a row here and also a branch in ParseArguments or ParseSelectionOption. With
// the row alone it is accepted and does nothing, because ParseSelectionOption returns true for
// names it does not handle. The order of the rows is the order in which OptionsOf returns them.
constexpr OptionDef kOptionDefs[] = {
    {"--help", false, kAll},    {"-h", false, kAll},         {"--version", false, kAll},
    {"--filter", true, kAll},   {"--buffer-kb", true, kAll}, {"--max-expand", true, kAll}, {"--json", false, kList},
    {"--csv", false, kList},    {"--table", false, kList},   {"--plain", false, kList},
    {"--width", true, kList},   {"-o", true, kExtract},      {"--output", true, kExtract},
    {"--offset", true, kExtract}, {"--io", false, kTrace},
    {"-d", true, kSplit},         {"--directory", true, kSplit}, {"--maildir", true, kSplit},
    {"--mbox", true, kSplit},     {"--name", true, kSplit},      {"--force", false, kSplit},
    // Selection, counting, sorting and dates; the selection applies to
    // every command that works on messages.
    {"--from", true, kList | kSplit | kExtract},  {"--subject", true, kList | kSplit | kExtract},
    {"--since", true, kList | kSplit | kExtract}, {"--until", true, kList | kSplit | kExtract},
    {"--count", false, kList},   {"--sort", true, kList},
    // What list shows and chooses beside the usual columns.
    {"--size", false, kList},    {"--field", true, kList},    {"--header", true, kList},    {"--grep", true, kList},
    {"--utc", false, kList | kSplit | kExtract},    {"--quiet", false, kAll},    {"-q", false, kAll},
    {"-j", true, kList | kExtract | kSplit}, {"--jobs", true, kList | kExtract | kSplit},
    {"--index", true, kList},
};

// Matches the whole name exactly, so abbreviations such as --dir are unknown. The pointer returned
// refers to the static table and stays valid for the whole run; nullptr means there is no such
// option.
const OptionDef *FindOption(const std::string &name) {
    for (const OptionDef &def : kOptionDefs)
        if (name == def.name) return &def;
    return nullptr;
}

// Returns 0 for info, help and any unknown word, since none of them has options of its own.
// Masking with that 0 always gives 0, so ParseArguments refuses every option but the global ones
// for info, and OptionsOf takes 0 as a request for the global ones.
unsigned CommandBitOf(const std::string &command) {
    if (command == "list") return kList;
    if (command == "extract") return kExtract;
    if (command == "trace") return kTrace;
    if (command == "split") return kSplit;
    return 0;
}

// A header name as a message writes it: no colon, blank or line end.
bool ValidFieldName(const std::string &name) { return !name.empty() && name.find_first_of(": \t\r\n") == std::string::npos; }

// A --grep RE, checked by libmboxhost as a scan will build it.
bool CheckGrep(const std::string &pattern, std::string *error) {
    mboxhost_selection record;
    // Sets the whole record up first, so that the check sees only the grep member as chosen here.
    mboxhost_selection_init(&record);
    // Borrows the characters of pattern, which outlives the record.
    record.grep = pattern.c_str();
    // Grows with the pattern, so that an error text repeating a long pattern still has 1024 bytes
    // for its own words.
    std::vector<char> message(pattern.size() + 1024);
    if (mboxhost_selection_check(&record, message.data(), message.size()) == MBOXHOST_OK) return true;
    *error = message.data();
    return false;
}

// The command words accepted both as a command and after help. A new command must also be given
// its branch in CommandHelp and in the checks at the end of ParseArguments, and a bit in
// CommandBitOf if it has options of its own.
bool IsCommand(const std::string &c) {
    return c == "list" || c == "extract" || c == "split" || c == "trace" || c == "info" || c == "help";
}

// An option as it was written, kept until the command is known. def points into kOptionDefs; value
// is empty for an option that takes none.
struct GivenOption {
    const OptionDef *def;
    std::string value;
};

// The operands after the mailbox: numbers and ranges such as 10-20.
bool CheckNumberList(const std::vector<std::string> &operands, std::string *error) {
    // The ranges are thrown away: this call only finds bad operands early. The caller must have
    // made sure that operands holds the mailbox, because the copy starts at begin() + 1; with the
    // mailbox alone the list is empty and passes.
    std::vector<NumberRange> ranges;
    return ParseNumberList(std::vector<std::string>(operands.begin() + 1, operands.end()), &ranges, error);
}

// Sets only the error and leaves ok as a new ParseResult has it. Success needs the explicit ok =
// true in ParseArguments.
ParseResult Fail(const std::string &message) {
    ParseResult r;
    r.error = message;
    return r;
}

// The options of selection, counting and dates; false with *error for a
// bad value, true (and nothing done) for any other option.
bool ParseSelectionOption(const std::string &name, const std::string &value, Options *o, std::string *error) {
    if (name == "--from" || name == "--subject" || name == "--since" || name == "--until") {
        // An empty value can come from '--from=' or from an empty quoted word. It is refused here
        // rather than stored as if it were a choice.
        if (value.empty()) {
            *error = "option '" + name + "' needs a value";
            return false;
        }
        // Each of these four has a single place, so the last one given wins, whereas --header
        // below adds to a list.
        SelectionOptions &s = o->selection;
        (name == "--from" ? s.from : name == "--subject" ? s.subject : name == "--since" ? s.since : s.until) = value;
    } else if (name == "--header" || name == "--grep") {
        if (value.empty()) {
            *error = "option '" + name + "' needs a value";
            return false;
        }
        if (name == "--grep") {
            o->grep = value;
            if (!CheckGrep(value, error)) return false;
        } else {
            // Kept whole as NAME=RE; nothing in this function splits or checks it.
            o->selection.headers.push_back(value);
        }
    } else if (name == "--size") {
        o->size = true;
    } else if (name == "--field") {
        if (!ValidFieldName(value)) {
            *error = "option '--field' takes a header name (such as to or list-id), not '" + value + "'";
            return false;
        }
        // A name given twice (in any case) is one column.
        auto same = [&](const std::string &f) {
            // Compares byte by byte without regard to case. The casts to unsigned char are needed
            // because std::tower-style functions such as tolower have undefined behaviour for
            // negative values other than EOF, which a plain char above 127 can be.
            if (f.size() != value.size()) return false;
            for (size_t i = 0; i < f.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(f[i])) != std::tolower(static_cast<unsigned char>(value[i])))
                    return false;
            return true;
        };
        // The first spelling and its place are kept: '--field To --field cc --field to' leaves the
        // two columns To and cc.
        bool given = false;
        for (const std::string &f : o->fields) given = given || same(f);
        if (!given) o->fields.push_back(value);
    } else if (name == "--count") {
        o->count = true;
    } else if (name == "--sort") {
        if (value == "date") {
            o->sort = Options::Sort::Date;
        } else if (value == "from") {
            o->sort = Options::Sort::From;
        } else if (value == "subject") {
            o->sort = Options::Sort::Subject;
        } else {
            *error = "--sort takes date, from or subject, not '" + value + "'";
            return false;
        }
    } else if (name == "--utc") {
        // Two settings follow from one option: how dates are shown, and how a DATE without a zone
        // is read by --since and --until. Both must be set, or the rows shown and the rows chosen
        // would use different zones.
        o->utc = true;
        o->selection.utc = true;
    } else if (name == "--quiet" || name == "-q") {
        o->quiet = true;
    }
    // Also reached by --help and --version, which ParseArguments has already dealt with when it
    // passes them here.
    return true;
}

}  // namespace

// Reads decimal digits, or hexadecimal ones after 0x, with no sign, blank or other character
// allowed. A leading zero does not mean octal: "010" is 10. *value is written only on success. max
// must be at least 15, the largest digit, because max - d is unsigned and would wrap below zero.
bool ParseNumber(const std::string &text, uint64_t max, uint64_t *value) {
    if (text.empty()) return false;
    uint64_t base = 10;
    size_t i = 0;
    // The length test leaves a bare "0x" to the decimal loop, which refuses it at the x.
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
        // Tests before multiplying, so v * base + d can neither pass max nor wrap. With max 256,
        // "257" arrives at v = 25 and d = 7; (256 - 7) / 10 is 24, and 25 is more, so it is
        // refused. For "256" the bound is (256 - 6) / 10 = 25 and it passes.
        if (v > (max - d) / base) return false;
        v = v * base + d;
    }
    *value = v;
    return true;
}

// Turns each word into an inclusive range, a single number N becoming N to N. Order and repeats
// are kept as given, and ranges are neither sorted nor merged. On failure *error names the bad
// word, and the ranges of the words before it are already in *ranges.
bool ParseNumberList(const std::vector<std::string> &words, std::vector<NumberRange> *ranges, std::string *error) {
    for (const std::string &w : words) {
        // The search starts at the second character, so a leading minus is not taken for the dash
        // of a range: "-5" is read as one number, fails, and gets the message that numbering
        // starts at 0. "10-20" is cut at position 2 into 10 and 20; "5-" leaves an empty second
        // part, which ParseNumber refuses.
        size_t dash = w.find('-', 1);
        uint64_t a = 0, b = 0;
        bool ok = dash == std::string::npos
                      ? ParseNumber(w, UINT64_MAX, &a) && (b = a, true)
                      : ParseNumber(w.substr(0, dash), UINT64_MAX, &a) && ParseNumber(w.substr(dash + 1), UINT64_MAX, &b);
        if (!ok) {
            *error = "'" + w + "' is not a message number" +
                     (!w.empty() && w[0] == '-' ? std::string(" (messages are numbered from 0)")
                                                : std::string(" or a range such as 10-20"));
            return false;
        }
        // Equal ends are allowed: 7-7 is the same as 7.
        if (b < a) {
            *error = "the range '" + w + "' runs backwards";
            return false;
        }
        ranges->push_back({a, b});
    }
    return true;
}

// Reads a whole number followed directly by an optional unit, in either case, and gives bytes:
// "20G" is 20 << 30 = 21474836480. "GB", a fraction such as "1.5G" and a blank before the unit are
// refused, because what follows the digits must be one of the units listed. *bytes is written only
// on success.
bool ParseSize(const std::string &text, uint64_t *bytes) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    uint64_t n = 0;
    // Only decimal digits are passed on, so hexadecimal cannot get in: "0x10" stops after the 0
    // and fails as a size of zero.
    if (digits == 0 || !ParseNumber(text.substr(0, digits), UINT64_MAX, &n) || n == 0) return false;
    std::string unit = text.substr(digits);
    for (char &c : unit) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    int shift = 0;
    if (unit.empty() || unit == "B")
        shift = 0;
    else if (unit == "K" || unit == "KIB")
        shift = 10;
    else if (unit == "M" || unit == "MIB")
        shift = 20;
    else if (unit == "G" || unit == "GIB")
        shift = 30;
    else if (unit == "T" || unit == "TIB")
        shift = 40;
    else
        return false;
    // A shift would silently drop the high bits, so the limit is shifted down instead: for T the
    // largest n is UINT64_MAX >> 40 = 16777215.
    if (n > (UINT64_MAX >> shift)) return false;
    *bytes = n << shift;
    return true;
}

// args must not include the program name, since the first operand is taken as the command. expand
// turns one operand into the names it stands for; with nullptr, operands are kept as written.
// Every failure returns at once with the first error found.
ParseResult ParseArguments(const std::vector<std::string> &args,
                           std::vector<std::string> (*expand)(const std::string &)) {
    Options o;
    // Options are only collected in the first pass, because the command that decides whether they
    // apply may come after them, as in '--json list a.mbox'.
    std::vector<GivenOption> given;
    std::vector<std::string> positional;
    bool optionsOver = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // A negative number is an operand gone wrong, not an option: it is
        // left for the operand's own check to name.
        bool negativeNumber = a.size() >= 2 && a[0] == '-' && a[1] >= '0' && a[1] <= '9';
        // A lone '-' is shorter than two characters and so counts as an operand, which is how
        // standard input can be named. After '--' everything is an operand, even a second '--'.
        if (optionsOver || a.size() < 2 || a[0] != '-' || negativeNumber) {
            // The command word is no file name.
            if (expand == nullptr || positional.empty()) {
                positional.push_back(a);
            } else {
                // One word may become several operands, or none if expand returns an empty list.
                // This holds for message numbers as well as for mailbox names.
                for (const std::string &name : expand(a)) positional.push_back(name);
            }
            continue;
        }
        if (a == "--") {
            optionsOver = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        // Only long options take '=', and the cut is at the first one, so '--header=subject=x' has
        // the value 'subject=x'. A word such as '-o=x' is looked up whole and is unknown.
        size_t eq = a.find('=');
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        const OptionDef *def = FindOption(name);
        if (def == nullptr) return Fail("unknown option '" + name + "'");
        if (def->takesValue && !hasValue) {
            if (i + 1 >= args.size()) return Fail("option '" + name + "' needs a value");
            // The next word is the value whatever it looks like: '-o --json' writes to a file
            // named --json. Stepping i here keeps that word from being parsed again.
            value = args[++i];
        } else if (!def->takesValue && hasValue) {
            return Fail("option '" + name + "' takes no value");
        }
        given.push_back({def, value});
    }

    // Help and version are found before anything is judged, because they decide whether a missing
    // command is an error.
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
    // Set before the checks, so from here on a failure must return through Fail and never return
    // result itself.
    result.ok = true;
    // Without a command, --version wins over --help, and the other options are not looked at any
    // further. With a command, the flag is only recorded and the command is checked as usual.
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
    // Rewrites 'help list' as the list command with the help flag set, and plain 'help' as no
    // command with that flag. It returns before the options are checked against a command, so that
    // check does not apply here.
    if (o.command == "help") {
        if (o.operands.size() > 1) return Fail("help takes at most one command");
        if (!o.operands.empty() && !IsCommand(o.operands[0])) return Fail("unknown command '" + o.operands[0] + "'");
        o.help = true;
        o.command = o.operands.empty() ? "" : o.operands[0];
        o.operands.clear();
        result.options = o;
        return result;
    }

    int formats = 0;
    // Values are applied in the order given, so for a plain setting such as --filter the last one
    // counts. Even when help was asked for, an option that does not apply or has a bad value is
    // still an error.
    for (const GivenOption &g : given) {
        std::string name = g.def->name;
        if (g.def->commands != kAll && (g.def->commands & CommandBitOf(o.command)) == 0)
            return Fail("option '" + name + "' does not apply to '" + o.command + "'");
        uint64_t n = 0;
        if (name == "--filter") {
            if (g.value.empty()) return Fail("option '--filter' needs a path");
            o.filterPath = g.value;
        } else if (name == "--buffer-kb") {
            // ParseNumber has only an upper bound, so zero, which it accepts, is refused
            // separately.
            if (!ParseNumber(g.value, kMaxBufferKb, &n) || n == 0)
                return Fail("--buffer-kb takes a number of kilobytes from 1 to " + std::to_string(kMaxBufferKb));
            o.bufferKb = static_cast<uint32_t>(n);
        } else if (name == "--max-expand") {
            if (!ParseSize(g.value, &o.maxExpand))
                return Fail("--max-expand takes a size in bytes, or with K, M, G or T (such as 20G)");
        } else if (name == "--json" || name == "--csv" || name == "--table" || name == "--plain") {
            // o.format keeps only the last choice, so the count is what lets list refuse several.
            ++formats;
            o.format = name == "--json"    ? Options::Format::Json
                       : name == "--csv"   ? Options::Format::Csv
                       : name == "--table" ? Options::Format::Table
                                           : Options::Format::Plain;
        } else if (name == "-j" || name == "--jobs") {
            if (!ParseNumber(g.value, 256, &n) || n < 1) return Fail(name + " takes a number of threads, 1 to 256");
            o.threads = static_cast<int>(n);
        } else if (name == "--index") {
            if (g.value.empty()) return Fail("option '--index' needs a file name");
            o.index = g.value;
        } else if (name == "--width") {
            // The lower bound of 20 also keeps 0 free to mean that no width was given, which the
            // checks for list rely on.
            if (!ParseNumber(g.value, 100000, &n) || n < 20) return Fail("--width takes a number of columns, at least 20");
            o.width = static_cast<int>(n);
        } else if (name == "-o" || name == "--output") {
            if (g.value.empty()) return Fail("option '" + name + "' needs a file name");
            o.output = g.value;
        } else if (name == "--offset") {
            // The bound is INT64_MAX rather than UINT64_MAX, so the cast to the signed offset
            // below cannot change the value.
            if (!ParseNumber(g.value, INT64_MAX, &n)) return Fail("'" + g.value + "' is not an offset");
            o.byOffset = true;
            o.offset = static_cast<int64_t>(n);
        } else if (name == "--io") {
            o.io = true;
        } else if (name == "-d" || name == "--directory" || name == "--maildir" || name == "--mbox") {
            // An empty path must be refused, because the next test and the checks for split tell
            // whether a destination was given by its being non-empty.
            if (g.value.empty()) return Fail("option '" + name + "' needs a path");
            if (!o.directory.empty() || !o.maildir.empty() || !o.mboxOut.empty())
                return Fail("split writes one of -d DIR, --maildir DIR and --mbox FILE");
            (name == "--maildir" ? o.maildir : name == "--mbox" ? o.mboxOut : o.directory) = g.value;
        } else if (name == "--name") {
            o.namePattern = g.value;
        } else if (name == "--force") {
            o.force = true;
        } else if (!ParseSelectionOption(name, g.value, &o, &result.error)) {
            return Fail(result.error);
        }
    }
    // Done after the loop, when all parts of the selection are known. With help asked for, neither
    // this nor the operand checks below are made, so 'list --help' works without a mailbox.
    if (!o.help && !CheckSelection(o, &result.error)) return Fail(result.error);
    if (o.help) {
        result.options = o;
        return result;
    }

    if (o.command == "list") {
        // The combination checks come after all values are in, so the order in which the options
        // were written makes no difference.
        if (formats > 1) return Fail("choose one of --table, --plain, --json and --csv");
        if (o.width != 0 && (o.format == Options::Format::Json || o.format == Options::Format::Csv ||
                             o.format == Options::Format::Plain))
            return Fail("--width applies to the table only");
        if (o.operands.empty()) return Fail("list needs at least one mailbox");
        // Counts the operands after expansion, so a single pattern that expand turned into two
        // names is refused too.
        if (!o.index.empty() && o.operands.size() != 1) return Fail("--index keeps the listing of one mailbox");
        // A --grep extracts each chosen message from the whole mailbox's scan,
        // which a listing resumed from its index does not make.
        if (!o.index.empty() && !o.grep.empty()) return Fail("--index does not go with --grep");
        if (o.count && (formats > 0 || o.width != 0 || o.sort != Options::Sort::None || o.size || !o.fields.empty()))
            return Fail("--count prints only the number of messages; leave out the format, --width, --sort, --size and "
                        "--field");
    } else if (o.command == "extract") {
        if (o.operands.empty()) return Fail("extract needs a mailbox");
        if (o.byOffset) {
            // With --offset the mailbox must stand alone, as the offset already chooses the
            // message.
            if (o.operands.size() != 1) return Fail("extract takes message numbers or --offset, not both");
        } else {
            // With a selection and no numbers, every message it takes.
            if (o.operands.size() < 2 && !o.selection.Active())
                return Fail("extract needs a mailbox and a message number (or several: 3 7 10-20) or --offset");
            if (!CheckNumberList(o.operands, &result.error)) return Fail(result.error);
            uint64_t n = 0;
            // Takes the first number only, the 10 of "10-20", with the same cut as in
            // ParseNumberList. The result needs no check, since CheckNumberList has just accepted
            // this operand. Without numbers o.number is 0, so the count of operands, not this
            // value, tells whether message 0 was asked for.
            if (o.operands.size() >= 2) ParseNumber(o.operands[1].substr(0, o.operands[1].find('-', 1)), UINT64_MAX, &n);
            o.number = n;
        }
    } else if (o.command == "split") {
        if (o.operands.empty()) return Fail("split needs a mailbox");
        if (o.directory.empty() && o.maildir.empty() && o.mboxOut.empty())
            return Fail("split needs -d DIR, --maildir DIR or --mbox FILE");
        if (!o.namePattern.empty() && o.directory.empty()) return Fail("--name applies to -d DIR only");
        // No numbers is valid here, even without a selection: split then copies every message.
        if (!CheckNumberList(o.operands, &result.error)) return Fail(result.error);
    } else if (o.command == "trace") {
        if (o.operands.size() != 1) return Fail("trace needs exactly one mailbox");
    } else if (o.command == "info") {
        if (!o.operands.empty()) return Fail("info takes no arguments");
    }
    result.options = o;
    return result;
}

// For a command with its own bit, returns only the options whose row has that bit, leaving out the
// global ones: trace gives just --io. For info, help, an empty string or an unknown word it
// returns the global options. Short and long spellings both appear.
std::vector<std::string> OptionsOf(const std::string &command) {
    std::vector<std::string> names;
    unsigned bit = CommandBitOf(command);
    for (const OptionDef &def : kOptionDefs)
        if (bit == 0 ? def.commands == kAll : (def.commands & bit) != 0) names.push_back(def.name);
    return names;
}

// The figures in this text are written by hand. A change to kMaxBufferKb, to the units of
// ParseSize or to the table of options does not reach it and has to be repeated here.
std::string ProgramHelp() {
    return "Usage: mboxhost [OPTIONS] COMMAND [ARGUMENTS]\n"
           "\n"
           "Loads the mailbox filter as a host engine does, drives it over Unix\n"
           "mailbox files and shows what it delivers.\n"
           "\n"
           "Commands:\n"
           "  list MAILBOX...            one line per message: number, start offset,\n"
           "                             date, sender and subject\n"
           "  extract MAILBOX N...       the raw bytes of message N (numbered from 0),\n"
           "                             or of several: 3 7 10-20\n"
           "  extract MAILBOX --offset O the raw bytes of the message starting at O\n"
           "  split MAILBOX [N...] -d DIR | --maildir DIR | --mbox OUT\n"
           "                             every message (or those named) into its own\n"
           "                             file, a Maildir or a new mailbox, in one scan\n"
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
           "  --max-expand SIZE the most a gzip mailbox may expand to (K, M, G, T:\n"
           "                    powers of 1024); default 100 times its size, at\n"
           "                    least 1G\n"
           "  -q, --quiet       no warnings about the mailbox (a compressed file, a\n"
           "                    missing first separator line, lines that look like\n"
           "                    separator lines but were not taken)\n"
           "  -h, --help        show help and stop\n"
           "  --version         show the version and stop\n"
           "\n"
           "\n"
           "A MAILBOX of '-' is standard input; a gzip file is read through zlib.\n"
           "Both are first copied into the temporary folder (TMPDIR; Windows: TMP),\n"
           "which must keep 1 GiB free (a twentieth of a smaller disk).\n"
           "\n"
           "Exit status: 0 success, 1 failure, 2 wrong usage, 130 interrupted.\n";
}

// What extract and split say alike of choosing messages and of the
// options of every command.
constexpr char kCopyChoosing[] =
    "  --from RE      the sender matches the regular expression RE\n"
    "  --subject RE   the subject matches RE\n"
    "  --since DATE   dated at or after DATE\n"
    "  --until DATE   dated at or before DATE\n"
    "  --utc          DATEs without a zone are UTC, not local time\n"
    "\n"
    "The options of every command (--filter, --buffer-kb, --max-expand,\n"
    "--quiet) are in 'mboxhost help'.\n"
    "\n";

// Returns the text for one command, or an empty string for a word it does not know. The options
// described have to be kept in step with kOptionDefs by hand, as with the program's own help.
std::string CommandHelp(const std::string &command) {
    if (command == "list")
        return "Usage: mboxhost list [--table | --plain | --json | --csv] [--width N] [--utc]\n"
               "                     [-j N] [--index FILE] [--size] [--field NAME]... [--from RE]\n"
               "                     [--subject RE] [--since DATE] [--until DATE]\n"
               "                     [--header NAME=RE]... [--grep RE]\n"
               "                     [--sort date|from|subject | --count] MAILBOX...\n"
               "\n"
               "One line per message, in mailbox order: its number (from 0, as extract\n"
               "takes it), the offset where it starts (after its separator line), and\n"
               "its date, sender and subject as UTF-8.\n"
               "\n"
               "  --table     columns fitted to the width, long values cut with an\n"
               "              ellipsis, dates as YYYY-MM-DD HH:MM in local time (the\n"
               "              default on a terminal)\n"
               "  --plain     tab-separated values in full, the date as written and,\n"
               "              last, in ISO 8601 UTC (the default otherwise)\n"
               "  --json      one JSON object per message and line, with date_iso\n"
               "  --csv       comma-separated values (RFC 4180) with a header record,\n"
               "              date_iso last\n"
               "  --width N   width of the table (default: the terminal's, else 80)\n"
               "  --utc       the table's dates in UTC, and DATEs without a zone too\n"
               "  -j, --jobs N  scan each mailbox on N threads, in ranges of 32 MiB;\n"
               "              the rows and warnings are those of one thread (a gzip\n"
               "              file, standard input or a listing with --grep is\n"
               "              scanned on one)\n"
               "  --index FILE  keep the listing in FILE; when the mailbox has only\n"
               "              grown since, read it again only from its last message\n"
               "              on (any other change: from the start); one mailbox,\n"
               "              not standard input, gzip or --grep; FILE is rewritten\n"
               "              whole\n"
               "  --size      also the message's size: its bytes in the mailbox, up to\n"
               "              the next separator line\n"
               "  --field NAME  also the header NAME (to, message-id, list-id, ...),\n"
               "              decoded as the subject is; may be given again\n"
               "\n"
               "What --size and --field add comes after the usual columns: at the end\n"
               "of each plain line and CSV record (size first, then the fields in the\n"
               "order given, a missing header empty), and in JSON as \"size\" and\n"
               "\"fields\" (an object keyed by each NAME in small letters, null for a\n"
               "missing header); without them the output is as before.\n"
               "\n"
               "Choosing messages (a message must match all that are given):\n"
               "  --from RE      the sender matches the regular expression RE\n"
               "  --subject RE   the subject matches RE\n"
               "  --since DATE   dated at or after DATE\n"
               "  --until DATE   dated at or before DATE (all of its day, minute or\n"
               "                 second)\n"
               "  --header NAME=RE  the header NAME, decoded, matches RE (a message\n"
               "                 without it is left out); may be given again\n"
               "  --grep RE      the message's raw bytes, as extract writes them,\n"
               "                 match RE on some line (see below)\n"
               "  --sort KEY     order by date (undated last), from, or subject\n"
               "                 without reply and forward prefixes (Re:, Fwd:, AW:,\n"
               "                 SV:, ...); equal keys keep mailbox order\n"
               "  --count        print only the number of messages chosen\n"
               "\n"
               "RE is an ECMAScript regular expression, searched in the decoded text\n"
               "without regard to the case of Latin, Greek and Cyrillic letters.\n"
               "For --grep, RE is searched in the undecoded bytes, one line at a time\n"
               "(^ and $ a line's start and end), ASCII letters in either case; \".\"\n"
               "is one byte.  An RE without special characters is searched for as it\n"
               "stands, at copying speed.  --grep and --sort keep the rows chosen\n"
               "until the scan ends.\n"
               "DATE is YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS][Z], or a mail date;\n"
               "without a zone it is local time.  A message whose date cannot be\n"
               "read is left out by --since and --until.  A date that cannot be read\n"
               "is shown as written, with an empty date_iso.\n"
               "\n"
               "With several mailboxes the table and plain formats put a line\n"
               "'==> MAILBOX <==' before each; JSON and CSV name the mailbox in\n"
               "every record; --count prints one line per mailbox and a total.\n"
               "Warnings about a mailbox go to standard error (see --quiet).\n";
    // The shared part is wrapped in std::string because two character arrays cannot be joined with
    // +; the literals on either side are then appended to that string.
    if (command == "extract")
        return "Usage: mboxhost extract MAILBOX N... [-o FILE] [-j N]\n"
               "       mboxhost extract MAILBOX --offset O [-o FILE] [-j N]\n"
               "\n"
               "Writes the raw bytes of messages, without their separator lines and\n"
               "with one level of '>From ' quoting undone, to standard output or to\n"
               "FILE.  N is a message number that list shows (from 0), or a range\n"
               "such as 10-20; several are copied one after another, in the order\n"
               "given, after one scan.  O is the start offset that list shows.\n"
               "\n"
               "  -o, --output FILE  write to FILE ('-': standard output); it appears\n"
               "                     only when the copy is complete (through a\n"
               "                     temporary file beside it); a symbolic link is\n"
               "                     followed, a device or FIFO written straight\n"
               "  --offset O         choose the message by its start offset\n"
               "  -j, --jobs N       scan on N threads, in ranges (see 'mboxhost help\n"
               "                     list'); each message is then copied by a filter\n"
               "                     instance that starts at it: the same bytes\n"
               "\n"
               "With N or without, the messages to copy (each must match all that are given; see\n"
               "'mboxhost help list' for RE and DATE):\n" +
               std::string(kCopyChoosing) +
               "A progress bar is shown on standard error when it is a terminal.\n"
               "Ctrl-C stops the copy; FILE is then not written.\n";
    if (command == "split")
        return "Usage: mboxhost split MAILBOX [N...] -d DIR [--name PATTERN] [--force] [-j N]\n"
               "       mboxhost split MAILBOX [N...] --maildir DIR\n"
               "       mboxhost split MAILBOX [N...] --mbox OUT [--force]\n"
               "\n"
               "Scans the mailbox once, then copies every message, or those named\n"
               "(numbers and ranges such as 10-20), as extract does.\n"
               "\n"
               "  -d, --directory DIR  one file per message in DIR (made if missing)\n"
               "  --name PATTERN       the file names: %n the number, %d the date\n"
               "                       (YYYY-MM-DD), %s the subject (made safe for a\n"
               "                       file name), %% a percent sign; default %n.eml\n"
               "  --maildir DIR        a Maildir (tmp, new, cur); flags from the\n"
               "                       Status and X-Status lines\n"
               "  --mbox OUT           a new mailbox ('-': standard output) that lists\n"
               "                       the same messages and extracts to the same bytes\n"
               "  --force              replace files that exist (without it, nothing\n"
               "                       that exists is replaced)\n"
               "  -j, --jobs N         scan on N threads, and copy as extract -j does\n"
               "\n"
               "Choosing messages (a message must match all that are given; see\n"
               "'mboxhost help list' for RE and DATE):\n" +
               std::string(kCopyChoosing) +
               "Each file appears only when complete.  A progress bar is shown on\n"
               "standard error when it is a terminal.\n";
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
