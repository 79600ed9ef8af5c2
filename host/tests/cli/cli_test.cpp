// The command line: what is accepted, and the one-line error for the rest.
#include <algorithm>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"

namespace {

// Extraction from the stream breaks the line at white space, so runs of blanks count as one and no
// word can be empty or hold a blank. An empty line gives an empty vector, which is how the "no
// command given" case is reached. There is no program name in front: the first word is already an
// argument.
std::vector<std::string> Split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Leaves out the second parameter of ParseArguments, the function that expands operands;
// OnlyOperandsAreExpanded passes one and so calls ParseArguments itself.
host::ParseResult Parse(const std::string &line) { return host::ParseArguments(Split(line)); }

// One result variable is reused throughout, so each parse is checked with ASSERT_TRUE: a refused
// line ends the test with its error text instead of letting the checks after it run on the wrong
// options.
TEST(CommandLine, AcceptedForms) {
    auto r = Parse("list a.mbox b.mbox");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.command, "list");
    EXPECT_EQ(r.options.operands, (std::vector<std::string>{"a.mbox", "b.mbox"}));
    // With no format option the parser leaves the choice open as Auto; it does not settle on table
    // or plain itself.
    EXPECT_EQ(r.options.format, host::Options::Format::Auto);

    // Options may stand before the command, between it and the operands, or after them, and a
    // value may follow as the next word or after "=".
    r = Parse("--buffer-kb 64 list --json a.mbox --filter=lib/x.so");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.bufferKb, 64u);
    EXPECT_EQ(r.options.filterPath, "lib/x.so");
    EXPECT_EQ(r.options.format, host::Options::Format::Json);

    // --width is accepted here beside --table; the error table below has the same option refused
    // with --json.
    r = Parse("list --table --width 60 a");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.width, 60);

    // The first operand is the mailbox and the second the message number. byOffset tells which of
    // number and offset selects the message, so it must stay false here.
    r = Parse("extract box 12 -o out.eml");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.number, 12u);
    EXPECT_EQ(r.options.output, "out.eml");
    EXPECT_FALSE(r.options.byOffset);

    // --offset takes the place of the message number, so one operand is enough. Hexadecimal is
    // accepted: 0x1F is 1 * 16 + 15 = 31.
    r = Parse("extract box --offset 0x1F");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.byOffset);
    EXPECT_EQ(r.options.offset, 31);

    // A message number beyond any mailbox still parses; the range check
    // comes after the scan.
    r = Parse("extract box 99999999999");
    ASSERT_TRUE(r.ok) << r.error;
    // 99999999999 is above 4294967295, so this also fails if the number passes through 32 bits on
    // its way.
    EXPECT_EQ(r.options.number, 99999999999u);

    r = Parse("trace --io box");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.io);

    // After "--" a word is an operand even when it starts with dashes; without it this name would
    // be refused like --bogus below.
    r = Parse("list -- --odd-name.mbox");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.operands, std::vector<std::string>{"--odd-name.mbox"});

    r = Parse("info");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.command, "info");
}

TEST(CommandLine, SelectionSortAndCount) {
    // The two literals are joined by the compiler, and the blank at the end of the first keeps
    // --utc and --sort apart as words.
    auto r = Parse("-q list --from alice --subject ^re: --since 2024-01-01 --until 2024-01-31T12:00Z --utc "
                   "--sort subject a");
    ASSERT_TRUE(r.ok) << r.error;
    const host::Options &o = r.options;
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.utc);
    EXPECT_EQ(o.sort, host::Options::Sort::Subject);
    EXPECT_FALSE(o.count);
    EXPECT_TRUE(o.selection.Active());
    // The selection as given; libmboxhost applies it (and checked it).
    EXPECT_EQ(o.selection.from, "alice");
    EXPECT_EQ(o.selection.subject, "^re:");
    EXPECT_EQ(o.selection.since, "2024-01-01");
    EXPECT_EQ(o.selection.until, "2024-01-31T12:00Z");
    // The single --utc sets two flags, the one for output checked above and this one inside the
    // selection; both have to follow it.
    EXPECT_TRUE(o.selection.utc);
    // A value libmboxhost refuses is a usage error that names the option.
    for (const char *bad : {"list --since 2024-13-45 a", "list --from ( a", "list --header nonsense a",
                            "extract --until yesterday a 1"}) {
        auto refused = Parse(bad);
        EXPECT_FALSE(refused.ok) << bad;
        // The option differs from line to line, so only the common start of the message is looked
        // for.
        EXPECT_NE(refused.error.find("option '--"), std::string::npos) << bad << ": " << refused.error;
    }
    // --count is not a selection: with it alone Active() stays false.
    r = Parse("list --count a b");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.count);
    EXPECT_FALSE(r.options.selection.Active());
}

TEST(CommandLine, HelpAndVersion) {
    auto r = Parse("--help");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.options.help);
    EXPECT_EQ(r.options.command, "");
    // A request for help lifts the operand check: "list" without a mailbox is an error otherwise.
    r = Parse("list --help");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.options.help);
    EXPECT_EQ(r.options.command, "list");
    // The word after help becomes the command, so this gives the same options as "extract --help"
    // would: command names the topic, not "help".
    r = Parse("help extract");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.options.help);
    EXPECT_EQ(r.options.command, "extract");
    r = Parse("--version");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.options.version);
    // An empty string is CommandHelp's answer for an unknown command, so a known one must give
    // some text.
    for (const char *c : {"list", "extract", "split", "trace", "info", "help"}) EXPECT_NE(host::CommandHelp(c), "") << c;
    EXPECT_EQ(host::CommandHelp("nope"), "");
    EXPECT_NE(host::ProgramHelp().find("extract MAILBOX N"), std::string::npos);
}

// Every option a command takes is named in its help (the options of every
// command in the program's), as a whole word: "--from" in "--from RE".
TEST(CommandLine, HelpNamesEveryOption) {
    // Tries each occurrence in turn, because the first may be part of a longer option: looking for
    // "--max", a hit inside "--max-expand" fails on the '-' after it and the search goes on one
    // character later.
    auto names = [](const std::string &help, const std::string &option) {
        for (size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1)) {
            // An option that ends the text counts as followed by a blank, which also avoids
            // reading past the end.
            char after = at + option.size() < help.size() ? help[at + option.size()] : ' ';
            // The test for position 0 has to come first, since help[at - 1] would otherwise index
            // before the string.
            bool wordStart = at == 0 || help[at - 1] == ' ' || help[at - 1] == '[' || help[at - 1] == '(' ||
                             help[at - 1] == '\n' || help[at - 1] == '|';
            if (wordStart && (after == ' ' || after == ',' || after == ']' || after == ')' || after == '\n' ||
                              after == '=' || after == '.'))
                return true;
        }
        return false;
    };
    // The empty name asks for the options shared by the commands. They are looked for in the
    // program's help and then excused from the help of the single commands.
    const std::vector<std::string> everyCommand = host::OptionsOf("");
    for (const std::string &option : everyCommand) EXPECT_TRUE(names(host::ProgramHelp(), option)) << option;
    for (const char *command : {"list", "extract", "split", "trace"}) {
        auto options = host::OptionsOf(command);
        // Without this check an empty list would pass unnoticed, as the loop below would have
        // nothing to test.
        EXPECT_FALSE(options.empty()) << command;
        for (const std::string &option : options)
            if (std::find(everyCommand.begin(), everyCommand.end(), option) == everyCommand.end())
                EXPECT_TRUE(names(host::CommandHelp(command), option)) << command << " " << option;
    }
}

TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
    // The error column holds a fragment, not the whole message. The rows with -3, -0 and -2 fix
    // that a dash followed by a digit is read as an operand, while -x is an unknown option; in
    // "extract -3 a" the -3 therefore takes the mailbox's place and the complaint is about 'a'.
    struct Case {
        const char *line;
        const char *error;
    } cases[] = {
        {"", "no command given"},
        {"frobnicate x", "unknown command 'frobnicate'"},
        {"list", "list needs at least one mailbox"},
        {"list --bogus a", "unknown option '--bogus'"},
        {"list --json --csv a", "choose one of"},
        {"list --json --width 50 a", "--width applies to the table only"},
        {"list --width 5 a", "--width takes a number of columns"},
        {"list --json=yes a", "option '--json' takes no value"},
        {"extract a", "extract needs a mailbox and a message number"},
        {"extract a x1", "'x1' is not a message number"},
        {"extract a -3", "'-3' is not a message number (messages are numbered from 0)"},
        {"extract a -0", "'-0' is not a message number"},
        {"extract a -3 -o f", "'-3' is not a message number"},
        {"extract -3 a", "'a' is not a message number"},
        {"list -x a", "unknown option '-x'"},
        {"extract a 1 --offset 5", "not both"},
        {"extract a --offset", "option '--offset' needs a value"},
        {"extract a --offset 12abc", "'12abc' is not an offset"},
        {"extract a 1 --json", "option '--json' does not apply to 'extract'"},
        {"list -o f a", "option '-o' does not apply to 'list'"},
        {"trace", "trace needs exactly one mailbox"},
        {"trace a b", "trace needs exactly one mailbox"},
        {"info x", "info takes no arguments"},
        {"--buffer-kb 0 list a", "--buffer-kb takes a number of kilobytes from 1 to 65536"},
        {"--buffer-kb 65537 list a", "--buffer-kb takes"},
        {"help nope", "unknown command 'nope'"},
        {"extract a 3 9-x", "'9-x' is not a message number or a range such as 10-20"},
        {"extract a 9-3", "the range '9-3' runs backwards"},
        {"split a", "split needs -d DIR, --maildir DIR or --mbox FILE"},
        {"split a -d x --maildir y", "split writes one of"},
        {"split a --mbox x --name %n", "--name applies to -d DIR only"},
        {"split a -d x 1 -2", "'-2' is not a message number (messages are numbered from 0)"},
        {"list --force a", "option '--force' does not apply to 'list'"},
        {"extract a 1 -d x", "option '-d' does not apply to 'extract'"},
        {"list --from ( a", "option '--from': '(' is not a regular expression"},
        {"list --subject [z-a] a", "option '--subject'"},
        {"list --since yesterday a", "option '--since': 'yesterday' is not a date"},
        {"list --until 2024-02-30 a", "option '--until'"},
        {"list --sort size a", "--sort takes date, from or subject, not 'size'"},
        {"list --count --json a", "--count prints only the number"},
        {"list --count --sort date a", "--count prints only the number"},
        {"list --from= a", "option '--from' needs a value"},
        {"trace a --since 2024-01-01", "option '--since' does not apply to 'trace'"},
    };
    for (const Case &c : cases) {
        auto r = Parse(c.line);
        EXPECT_FALSE(r.ok) << c.line;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.line << " gave: " << r.error;
        // The message is printed as one line, so a line end inside it would break that promise.
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.line;
    }
}

TEST(CommandLine, MessageListsAndSplit) {
    // number holds the first of the listed messages, the 3, even when more follow.
    auto r = Parse("extract box 3 7 10-20");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.number, 3u);
    std::vector<host::NumberRange> ranges;
    std::string error;
    ASSERT_TRUE(host::ParseNumberList({"3", "7", "10-20", "0x10-0x11", "5-5"}, &ranges, &error)) << error;
    // One entry per word, in the order given, with no merging: 0x10-0x11 is 16 to 17 and lies
    // inside 10-20, yet stays an entry of its own.
    ASSERT_EQ(ranges.size(), 5u);
    EXPECT_EQ(ranges[2].first, 10u);
    EXPECT_EQ(ranges[2].last, 20u);
    EXPECT_EQ(ranges[3].first, 16u);
    EXPECT_EQ(ranges[3].last, 17u);
    // Equal ends are a range of one message; only a first number above the last, as in 9-3, runs
    // backwards.
    EXPECT_EQ(ranges[4].first, ranges[4].last);
    // The last word is 2^64, one more than 64 bits can hold.
    for (const char *bad : {"", "-", "3-", "-3", "1-2-3", "a-b", "18446744073709551616"}) {
        ranges.clear();
        EXPECT_FALSE(host::ParseNumberList({bad}, &ranges, &error)) << bad;
    }
    // The name pattern is stored as typed; %n and %s are not filled in by the parser.
    r = Parse("split box 2 4-6 -d out --name %n-%s.eml --force");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.directory, "out");
    EXPECT_EQ(r.options.namePattern, "%n-%s.eml");
    EXPECT_TRUE(r.options.force);
    r = Parse("split box --maildir md");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.maildir, "md");
    // A lone "-" is an operand, not an option, and is accepted as a value after "=" too.
    r = Parse("split - --mbox=-");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.mboxOut, "-");
    EXPECT_EQ(r.options.operands[0], "-");
}

// The second argument is the largest value allowed, itself included: 0xff passes with a limit of
// 255 and 0x100, which is 256, does not.
TEST(CommandLine, Numbers) {
    uint64_t v = 0;
    EXPECT_TRUE(host::ParseNumber("0", 10, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(host::ParseNumber("18446744073709551615", UINT64_MAX, &v));
    EXPECT_EQ(v, UINT64_MAX);
    // In 64 bits this value would wrap round to 0 and then pass the limit, so overflow has to be
    // noticed while the digits are read.
    EXPECT_FALSE(host::ParseNumber("18446744073709551616", UINT64_MAX, &v));
    EXPECT_TRUE(host::ParseNumber("0xff", 255, &v));
    EXPECT_EQ(v, 255u);
    EXPECT_FALSE(host::ParseNumber("0x100", 255, &v));
    EXPECT_FALSE(host::ParseNumber("", 10, &v));
    EXPECT_FALSE(host::ParseNumber("0x", 10, &v));
    // strtoull would accept this sign and the leading blank of the next case; ParseNumber takes
    // digits only, after an optional 0x.
    EXPECT_FALSE(host::ParseNumber("+1", 10, &v));
    EXPECT_FALSE(host::ParseNumber(" 1", 10, &v));
    EXPECT_FALSE(host::ParseNumber("11", 10, &v));
}

}  // namespace

namespace {

// Stands for a Windows wildcard: every operand "*" names two files.
std::vector<std::string> TwoFiles(const std::string &operand) {
    if (operand == "*") return {"a.mbox", "b.mbox"};
    return {operand};
}

TEST(CommandLine, OnlyOperandsAreExpanded) {
    auto r = host::ParseArguments(Split("list * --subject x*"), &TwoFiles);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.operands, (std::vector<std::string>{"a.mbox", "b.mbox"}));
    EXPECT_EQ(r.options.selection.subject, "x*");
    // The value of -o comes back as typed, although TwoFiles would turn the same word into two
    // names.
    r = host::ParseArguments(Split("extract x.mbox 0 -o *"), &TwoFiles);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.output, "*");
    // "--" ends the reading of options, not the expansion: operands after it still go through
    // TwoFiles.
    r = host::ParseArguments(Split("list -- *"), &TwoFiles);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.operands, (std::vector<std::string>{"a.mbox", "b.mbox"}));
}

TEST(CommandLine, SizesOfTheGzipLimit) {
    // Units are powers of 1024, so 512K is 512 * 1024 = 524288 bytes. Since "0" is refused as
    // well, 0 is free to mark a refusal. The last row is made of valid parts, but its product,
    // about 1.1e23, does not fit into 64 bits.
    struct {
        const char *text;
        uint64_t bytes;  // 0: refused
    } cases[] = {
        {"1", 1}, {"512K", 512u << 10}, {"20G", 20ull << 30}, {"3gib", 3ull << 30}, {"2T", 2ull << 40},
        {"100B", 100}, {"0", 0}, {"", 0}, {"G", 0}, {"1.5G", 0}, {"-1", 0}, {"10X", 0}, {"99999999999T", 0},
    };
    for (const auto &c : cases) {
        uint64_t got = 0;
        bool ok = host::ParseSize(c.text, &got);
        EXPECT_EQ(ok, c.bytes != 0) << c.text;
        // The value is compared only after success; what a refusal leaves in got is not laid down.
        if (ok) {
            EXPECT_EQ(got, c.bytes) << c.text;
        }
    }
    auto r = Parse("list --max-expand 20G a.gz");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.maxExpand, 20ull << 30);
    EXPECT_FALSE(Parse("list --max-expand 20Q a.gz").ok);
}

}  // namespace
