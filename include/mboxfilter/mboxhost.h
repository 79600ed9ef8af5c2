/*
 * mboxfilter/mboxhost.h: libmboxhost, the reference host's work as a C
 * library.
 *
 * A mailbox is opened once (a path, or the caller's own read routine),
 * scanned through the filter into rows of UTF-8 text with real dates, and
 * its messages copied exactly as the filter extracts them, to a writer
 * routine or to a file.  Nothing here prints, exits or installs a signal
 * handler: every failure is one status code plus a message
 * (mboxhost_error).  One handle per mailbox; handles share nothing, so
 * threads may each use their own.  A handle itself is not for two threads
 * at once.
 *
 * Library: libmboxhost.so.1 (ELF, symbol version MBOXHOST_1) or
 * mboxhost.dll with its import libraries libmboxhost.dll.a and
 * mboxhost.lib (32-bit Windows, __cdecl).  It loads the filter
 * (libmboxfilter.so / mboxfilter.dll) from its own folder unless told
 * otherwise, and never links it.
 */
#ifndef MBOXFILTER_MBOXHOST_H
#define MBOXFILTER_MBOXHOST_H

#include <stddef.h>
#include <stdint.h>

#include "mboxfilter/mboxfilter.h" /* MBOX_CALL, MBOX_EXTERN_C */

#if defined(MBOXHOST_BUILDING) && !defined(_WIN32)
#define MBOXHOST_EXPORT __attribute__((visibility("default")))
#else
#define MBOXHOST_EXPORT
#endif
/* C linkage, export and the calling convention, as MBOX_API. */
#define MBOXHOST_API(type) MBOX_EXTERN_C MBOXHOST_EXPORT type MBOX_CALL

/* The interface's major version: the SONAME's number and the symbol
 * version's; a change that breaks callers raises it. */
#define MBOXHOST_ABI_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mboxhost_mailbox mboxhost_mailbox; /* opaque */

/* Status codes: 0 success, each kind of failure its own code.  After a
 * failure mboxhost_error() holds one line saying what failed and why. */
enum mboxhost_status {
    MBOXHOST_OK = 0,
    MBOXHOST_ERR_ARGUMENT = 1,   /* null pointer, bad option, unknown struct_size */
    MBOXHOST_ERR_MEMORY = 2,     /* out of memory */
    MBOXHOST_ERR_FILTER = 3,     /* the filter or host utility library missing or failing */
    MBOXHOST_ERR_OPEN = 4,       /* the mailbox cannot be opened */
    MBOXHOST_ERR_READ = 5,       /* reading the mailbox failed: the scan is incomplete */
    MBOXHOST_ERR_CHANGED = 6,    /* the mailbox was written to while it was read */
    MBOXHOST_ERR_CANCELLED = 7,  /* a callback asked to stop */
    MBOXHOST_ERR_NO_MESSAGE = 8, /* no message of that number */
    MBOXHOST_ERR_OUTPUT = 9,     /* the target cannot be written (disk full, a writer failed) */
    MBOXHOST_ERR_EXISTS = 10,    /* the target exists and replacing it was not asked for */
    MBOXHOST_ERR_SAME_FILE = 11  /* the target is the mailbox being read */
};

/* The caller's own input.  read: up to size bytes into buffer, *count
 * set to how many (0 at the end); nonzero return: a read error.  seek and
 * size may be left 0: this version copies the input to a temporary file
 * (as it does standard input), which is removed when the handle closes;
 * a gzip stream is decompressed there too. */
typedef struct mboxhost_input {
    void *arg;
    int(MBOX_CALL *read)(void *arg, void *buffer, size_t size, size_t *count);
    int(MBOX_CALL *seek)(void *arg, int64_t offset); /* not used yet */
    int64_t size;                                    /* not used yet */
} mboxhost_input;

/* Which messages a scan gives (its rows keep their mailbox numbers) and
 * which a copy or split given no numbers takes: a message must match every
 * field given.  NULL fields match every message.  Texts are UTF-8 and
 * copied by mboxhost_open.
 *  - from, subject: ECMAScript regular expressions searched in the decoded
 *    sender or subject, without regard to the case of Latin, Greek and
 *    Cyrillic letters (the first 8 KiB of a value are searched);
 *  - since, until: YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM] or a mail
 *    date, local time without a zone (UTC when utc is nonzero); until
 *    takes all of its day, minute or second; an undated message is left
 *    out by either;
 *  - headers: "NAME=RE" each, NULL-ended: the header NAME, decoded as the
 *    subject is, matches RE (a message without it is left out);
 *  - grep: RE searched in each message's raw bytes as a copy gives them,
 *    one line at a time (^ and $ a line's start and end), ASCII letters in
 *    either case, "." one byte; an RE without special characters is
 *    searched for as it stands.  Applied by mboxhost_scan after the other
 *    fields, once the whole mailbox is read (on one thread; not with
 *    index_path), so the rows it takes are given at the scan's end;
 *  - sort: the order of a scan's rows, MBOXHOST_SORT_*: by date (undated
 *    last), by sender, or by subject without reply and forward prefixes
 *    ("Re:", "Fwd:", "AW:", ...), small and capital ASCII letters alike;
 *    equal keys keep mailbox order.  The rows are kept until the scan
 *    ends.  Copies and splits ignore it.
 * A record that ends before a field (struct_size) leaves it NULL or 0. */
typedef struct mboxhost_selection {
    uint32_t struct_size; /* sizeof(mboxhost_selection) */
    int utc;
    const char *from, *subject;
    const char *since, *until;
    const char *const *headers;
    const char *grep;
    int sort;
} mboxhost_selection;

/* mboxhost_selection.sort */
#define MBOXHOST_SORT_NONE 0    /* mailbox order */
#define MBOXHOST_SORT_DATE 1    /* by date, undated last */
#define MBOXHOST_SORT_FROM 2    /* by sender */
#define MBOXHOST_SORT_SUBJECT 3 /* by subject without reply prefixes */

/* All zero, struct_size set. */
MBOXHOST_API(void) mboxhost_selection_init(mboxhost_selection *selection);
/* Checks a selection without a mailbox: MBOXHOST_OK, or
 * MBOXHOST_ERR_ARGUMENT with one line naming the field (as mboxhost_error
 * would) in message, cut to size bytes and NUL-ended (message may be NULL
 * when size is 0). */
MBOXHOST_API(int) mboxhost_selection_check(const mboxhost_selection *selection, char *message, size_t size);

typedef struct mboxhost_options {
    uint32_t struct_size;      /* sizeof(mboxhost_options): lets the record grow */
    const char *filter_path;   /* UTF-8; NULL: the filter in libmboxhost's own folder */
    const char *const *fields; /* further headers to decode ("To", "Message-ID"), NULL-ended; copied */
    /* Callbacks, each may be NULL; they run on the calling thread. */
    void *callback_arg;
    /* A note about the mailbox that does not stop the work. */
    void(MBOX_CALL *on_warning)(void *arg, const char *utf8_message);
    /* Bytes of the mailbox read so far, of its size; nonzero: stop
     * (MBOXHOST_ERR_CANCELLED).  Called after each row and between copies. */
    int(MBOX_CALL *on_progress)(void *arg, uint64_t bytes_done, uint64_t bytes_total);
    /* Threads of mboxhost_scan: 0 or 1, the calling thread alone; more scan
     * a plain file (not standard input, not gzip) in ranges side by side,
     * with the rows of one thread, row for row.  The callbacks still run
     * on the calling thread, one at a time.  A copy after such a scan
     * makes its own scan on one thread.  A record that ends before this
     * field (struct_size of an older header) is taken as 1. */
    uint32_t threads;
    /* UTF-8 path of an index file (NULL: none), for a mailbox that grows:
     * a scan with on_row keeps its rows there, with the mailbox's identity,
     * size and checksums of some of its bytes; when the mailbox has only
     * grown since, the next scan reads it from its last messages on and
     * gives the rows of a full scan, row for row; any other change (or a
     * damaged index) is a full scan.  The file is replaced whole each time.
     * A plain file only; on one thread.  The further fields are kept in
     * it too, under the names given (other names: a full scan).  Also
     * for mboxhost_scan_table.  A record that ends before this field is
     * taken as NULL. */
    const char *index_path;
    /* Which messages (NULL: all); see mboxhost_selection.  A bad field
     * fails the open with MBOXHOST_ERR_ARGUMENT.  A record that ends
     * before this field is taken as NULL. */
    const mboxhost_selection *selection;
    /* The filter's read buffer in KiB, 1 to 65536 (host option 112); 0:
     * 64.  The option is process-wide in the host utility library: handles
     * open at once should agree on it.  A record that ends before this
     * field takes 64. */
    uint32_t buffer_kb;
    /* Warnings of the kinds given (MBOXHOST_WARN_*) are left out; 0: every
     * warning.  A record that ends before this field takes 0. */
    uint32_t quiet;
    /* The most a gzip mailbox (or a gzip stream given as standard input or
     * the caller's input) may expand to, in bytes; 0: 100 times its
     * compressed size, at least 1 GiB.  Past it the open fails with
     * MBOXHOST_ERR_OPEN.  A record that ends before this field takes 0. */
    uint64_t max_expand;
    /* MBOXHOST_ROW_* flags; 0: rows as described at mboxhost_row.  A
     * record that ends before this field takes 0. */
    uint32_t row_flags;
} mboxhost_options;

/* mboxhost_options.row_flags */
#define MBOXHOST_ROW_NO_BOUNDS 1u /* rows give no separator, end or size (-1, -1, 0): each message's
                                   * separator line is then not read back, for a caller that needs
                                   * none of the three (ignored with index_path, which keeps them) */

/* Kinds of warning (mboxhost_options.quiet).  Every warning is one line
 * about the mailbox, worded as mboxhost prints it after "warning: ". */
#define MBOXHOST_WARN_START 1u  /* at the open: no separator line first, a compressed file */
#define MBOXHOST_WARN_LOOKS 2u  /* after a scan: lines that look like separator lines but start no message */
#define MBOXHOST_WARN_FAULTS 4u /* the filter's faults seen through its routines (the first five) */
#define MBOXHOST_WARN_FIELDS 8u /* a further field that could not be read */

/* All zero, struct_size set. */
MBOXHOST_API(void) mboxhost_options_init(mboxhost_options *options);

/* path "-" is standard input.  A gzip file is decompressed (offsets are
 * then those of the decompressed mailbox).  options may be NULL.  As with
 * sqlite3_open, *mailbox is set even when the open fails (unless memory
 * ran out or mailbox is NULL): mboxhost_error() then says why, and the
 * handle is only good for that and for mboxhost_close. */
MBOXHOST_API(int) mboxhost_open(const char *path_utf8, const mboxhost_options *options, mboxhost_mailbox **mailbox);
MBOXHOST_API(int) mboxhost_open_input(const mboxhost_input *input, const mboxhost_options *options,
                                      mboxhost_mailbox **mailbox);
MBOXHOST_API(void) mboxhost_close(mboxhost_mailbox *mailbox); /* NULL is fine */
/* The last failure on this handle, UTF-8; "" after a success. */
MBOXHOST_API(const char *) mboxhost_error(const mboxhost_mailbox *mailbox);
/* A short text for each status code. */
MBOXHOST_API(const char *) mboxhost_status_text(int status);

/* One message's row; every pointer is valid during the callback only.
 * Each text ends with a NUL; its length is given too, since decoded text
 * may hold the character U+0000 itself. */
typedef struct mboxhost_row {
    uint64_t number;           /* from 0, in mailbox order: what copies take */
    int64_t separator;         /* offset of its separator line ("From ..."); -1 without bounds */
    int64_t start;             /* first byte after the separator line */
    int64_t end;               /* exclusive: the next separator line, or the mailbox's end; -1 without bounds */
    uint64_t size;             /* end - start: the message's bytes in the mailbox; 0 without bounds */
    const char *subject;       /* UTF-8; NULL: no Subject header (told from "None") */
    const char *sender;        /* UTF-8; NULL: no From header and no sender word */
    const char *date_text;     /* the date as written (decoded); NULL: none */
    size_t subject_length, sender_length, date_text_length; /* bytes; 0 for NULL */
    int has_time;              /* the date was read: */
    int64_t time;              /*   seconds since 1970 UTC */
    const char *date_iso;      /*   "2024-01-01T09:00:00Z"; "" when unreadable */
    const char *const *fields; /* one per options.fields, in that order; NULL: absent */
    const size_t *field_lengths;
    size_t field_count;
} mboxhost_row;

/* Nonzero: stop (the scan answers MBOXHOST_ERR_CANCELLED). */
typedef int(MBOX_CALL *mboxhost_row_fn)(void *arg, const mboxhost_row *row);

/* Reads the whole mailbox, each row through on_row (may be NULL: only
 * counts).  The rows arrive one message behind the filter, since a
 * message's end is the next one's start; those options.selection leaves
 * out are not given, and with a grep or a sort they all come at the end.
 * A second scan reads again.  A failure after part of the mailbox was
 * read has a message that ends in " (the scan is incomplete)"; the rows
 * read until then have been given. */
MBOXHOST_API(int) mboxhost_scan(mboxhost_mailbox *mailbox, mboxhost_row_fn on_row, void *arg);
/* Messages of the last complete scan (0 before one). */
MBOXHOST_API(uint64_t) mboxhost_count(const mboxhost_mailbox *mailbox);

/* ---- every row at once ----
 * The same scan with the rows gathered by the library into one table, for
 * callers that cannot afford a call of their own per message (a binding
 * for an interpreted language).  Fixed-width fields only, so that the
 * layout is the same on every platform but for the pointers'. */

/* A text in mboxhost_table.text: its offset there and its length in bytes
 * (a NUL follows it).  Offset MBOXHOST_NO_TEXT: none, as a NULL pointer in
 * mboxhost_row. */
#define MBOXHOST_NO_TEXT UINT64_MAX
typedef struct mboxhost_text {
    uint64_t offset;
    uint64_t length;
} mboxhost_text;

/* One row of a table: the fields of mboxhost_row. */
typedef struct mboxhost_table_row {
    uint64_t number;
    int64_t separator, start, end;
    uint64_t size;
    int64_t has_time; /* 1: the date was read into time */
    int64_t time;
    mboxhost_text subject, sender, date_text, date_iso; /* date_iso "" when unreadable */
} mboxhost_table_row;

/* Owned by the library until mboxhost_table_free; independent of the
 * handle.  A later version may add fields at the end of either record:
 * struct_size and row_size say how long this library's are (row i is at
 * (const char *)rows + i * row_size). */
typedef struct mboxhost_table {
    uint32_t struct_size;
    uint32_t row_size;
    uint64_t row_count;
    uint64_t field_count;            /* options.fields given at the open */
    const mboxhost_table_row *rows;
    const mboxhost_text *fields;     /* row_count * field_count, a row's in the order of options.fields */
    const char *text;                /* every text, each ended by a NUL; those of one kind (every
                                      * subject, every sender, ..., each field) follow one another
                                      * in row order */
    uint64_t text_size;
} mboxhost_table;

/* mboxhost_scan into a new table, *table set on success only (NULL
 * otherwise).  Callbacks of the options run as for mboxhost_scan. */
MBOXHOST_API(int) mboxhost_scan_table(mboxhost_mailbox *mailbox, mboxhost_table **table);
MBOXHOST_API(void) mboxhost_table_free(mboxhost_table *table); /* NULL is fine */

/* ---- one range, for a scan spread over machines ----
 * A cluster cuts a mailbox into ranges and scans each on its own (its own
 * handle, on any machine that sees the file): the scan of a range starts at
 * its first possible message start (a "From " line the separator rule
 * takes, after an empty line unless the mailbox is of the "from -" kind;
 * offset 0 for the range at 0), by a filter instance of its own reading a
 * window of the file from there, and gives the rows of the messages that
 * start (their row's start) at or before the range's end.  The first
 * message past the end is not given: its start and the filter's state
 * there are.
 *
 * Joining ranges: range A's rows are followed by those of the next range B
 * that has rows when A's next_start is B's first row's start and A's
 * next_state is B's first_state (the same message begun in the same state:
 * from there both scans read alike).  Otherwise (a Content-Length that
 * carries a message over the cut, a cut inside a separator line, a "From "
 * line that was no message start) scan A's start again with a later end,
 * until the seam after that wider range holds; its rows take the place of
 * the ranges it covers.  A next_start of -1 (the scan reached the
 * mailbox's end) means no message follows: later ranges' rows, if any,
 * are not messages.  Joined so, the rows are those of mboxhost_scan, row
 * for row, once renumbered (a range's rows are numbered from 0). */
typedef struct mboxhost_range {
    uint32_t struct_size;  /* sizeof(mboxhost_range): lets the record grow */
    uint32_t first_state;  /* out: the filter's state where the scan began */
    int64_t start, end;    /* in: the range [start, end) of the mailbox; end beyond it is its end */
    int64_t first;         /* out: where the scan began; -1: no message can start in the range (no rows) */
    int64_t next_start;    /* out: the start of the first message past end; -1: the mailbox's end was reached */
    uint32_t next_state;   /* out: the filter's state when that message began */
    uint32_t reserved;     /* 0 */
    uint64_t count;        /* out: the rows given */
} mboxhost_range;

/* Scans range->start to range->end as above, each row through on_row
 * (numbered from 0 in the range; its end is the next row's separator line,
 * the last one's that of the message at next_start).  Only for a plain
 * file opened by path (not standard input, not gzip: MBOXHOST_ERR_ARGUMENT).
 * The handle's options apply but threads and index_path; mboxhost_count is not changed,
 * and a copy after it makes its own scan. */
MBOXHOST_API(int) mboxhost_scan_range(mboxhost_mailbox *mailbox, mboxhost_range *range, mboxhost_row_fn on_row,
                                      void *arg);
/* The same into a new table, as mboxhost_scan_table (for a binding). */
MBOXHOST_API(int) mboxhost_scan_range_table(mboxhost_mailbox *mailbox, mboxhost_range *range, mboxhost_table **table);

/* Takes length bytes; nonzero: failed (the copy answers MBOXHOST_ERR_OUTPUT). */
typedef int(MBOX_CALL *mboxhost_write_fn)(void *arg, const void *data, size_t length);

/* Copies messages in the order given (one may come twice), each exactly as
 * the filter extracts it.  Scans first when no complete scan was made;
 * every number is checked before a byte is written. */
MBOXHOST_API(int) mboxhost_copy(mboxhost_mailbox *mailbox, const uint64_t *numbers, size_t count,
                                mboxhost_write_fn write, void *arg);

/* The same copies into one block of memory the library allocates: *data
 * (free it with mboxhost_free) holds *size bytes, set on success only
 * (NULL and 0 otherwise); a block of 0 bytes is still a block.  For
 * callers to whom a call of the writer per piece costs (a binding). */
MBOXHOST_API(int) mboxhost_copy_to_memory(mboxhost_mailbox *mailbox, const uint64_t *numbers, size_t count,
                                          void **data, uint64_t *size);
MBOXHOST_API(void) mboxhost_free(void *data); /* NULL is fine */

/* Flags of mboxhost_copy_to_file. */
#define MBOXHOST_REPLACE 1u /* an existing file is replaced (else MBOXHOST_ERR_EXISTS) */

/* The same messages into one file: written beside it under a temporary
 * name and renamed over it only when every copy succeeded and the mailbox
 * did not change; a failure leaves no file and an existing one as it was.
 * The mailbox itself and a folder are refused. */
MBOXHOST_API(int) mboxhost_copy_to_file(mboxhost_mailbox *mailbox, const uint64_t *numbers, size_t count,
                                        const char *path_utf8, unsigned flags);

/* The mailbox's size in bytes (decompressed, for a gzip file or a copied
 * input); -1 for a handle whose open failed. */
MBOXHOST_API(int64_t) mboxhost_size(const mboxhost_mailbox *mailbox);

/* ---- the filter itself: its calls and its information values ---- */

/* A handle with the filter loaded and no mailbox, for mboxhost_info (the
 * other calls answer MBOXHOST_ERR_ARGUMENT).  Set as mboxhost_open sets
 * it: close it in every case. */
MBOXHOST_API(int) mboxhost_open_filter(const mboxhost_options *options, mboxhost_mailbox **mailbox);

/* What the loaded filter tells of itself (any handle whose filter
 * loaded): the UTF-8 paths of the filter and of the host utility library
 * it loaded beside it (valid until the handle closes), and the answers of
 * the filter's information entry point for IDs 1 to count. */
typedef struct mboxhost_info_value {
    uint32_t answered;         /* what the filter's entry point returned; 0: no answer */
    unsigned char bytes[32];   /* what it wrote (a number little-endian, a date as text), the rest 0 */
} mboxhost_info_value;
typedef struct mboxhost_info {
    uint32_t struct_size;      /* in: sizeof(mboxhost_info) */
    uint32_t count;            /* out: the IDs asked, 1 to count (13) */
    const char *filter_path;
    const char *hostutil_path;
    mboxhost_info_value values[16]; /* values[id - 1] */
} mboxhost_info;
MBOXHOST_API(int) mboxhost_info_get(mboxhost_mailbox *mailbox, mboxhost_info *info);

/* One line of text, without its line end; nonzero: stop (the call answers
 * MBOXHOST_ERR_CANCELLED). */
typedef int(MBOX_CALL *mboxhost_line_fn)(void *arg, const char *line, size_t length);
/* mboxhost_trace flags */
#define MBOXHOST_TRACE_IO 1u /* the host I/O calls too (lines beginning with "io") */
/* Reads the whole mailbox through the filter and gives every call of an
 * output routine, in order, as one line: its ID, its name and its
 * arguments, characters also as UTF-8 text.  For integrators; rows,
 * selection and index are not involved, and no scan is kept. */
MBOXHOST_API(int) mboxhost_trace(mboxhost_mailbox *mailbox, unsigned flags, mboxhost_line_fn on_line, void *arg);

/* For a program's handler of a signal that ends it (SIGINT, SIGTERM, a
 * console Ctrl-C): removes the temporary copies of standard input and gzip
 * files that handles are writing at that moment, and the temporary files
 * of copies, extracts and splits not yet renamed into place, which the
 * program cannot see.  Safe in a signal handler (it allocates nothing, takes no lock).
 * The library itself installs no handler. */
MBOXHOST_API(void) mboxhost_remove_temporaries(void);
/* ---- split: every message into a file of its own, a Maildir or a new mailbox ----
 * The same scan and copies as mboxhost_copy_to_file, with the program's
 * safety: nothing that exists is replaced without MBOXHOST_REPLACE (and
 * then only files that were there before the call: every other file is
 * linked into place, which never replaces), each file appears only when
 * complete and the mailbox did not change meanwhile, and a failure leaves
 * no partial file (the files already in place stay). */
enum {
    MBOXHOST_SPLIT_FOLDER = 0,  /* target: a folder (made if missing); one file per message, named by name */
    MBOXHOST_SPLIT_MAILDIR = 1, /* target: a Maildir (tmp/, new/, cur/ made if missing) */
    MBOXHOST_SPLIT_MBOX = 2     /* target: one new mailbox file that lists as the mailbox does and gives
                                 * back the same bytes; a device or FIFO is written straight */
};

/* The number on_file gives for the one file of MBOXHOST_SPLIT_MBOX. */
#define MBOXHOST_NO_NUMBER UINT64_MAX

typedef struct mboxhost_split_options {
    uint32_t struct_size; /* sizeof(mboxhost_split_options): lets the record grow */
    uint32_t mode;        /* MBOXHOST_SPLIT_... */
    const char *target;   /* UTF-8: the folder, the Maildir or the mailbox file */
    /* FOLDER: the pattern of the names (NULL: "%n.eml"): %n the number,
     * %d the date (YYYY-MM-DD, UTC, or "nodate"), %s the subject made safe
     * for a file name ("no-subject" when empty), %% a percent sign; no
     * folder separators.  A name given
     * twice, or one that is the mailbox itself, gets "-N" (the number)
     * before its extension. */
    const char *name;
    unsigned flags; /* MBOXHOST_REPLACE: files that exist are replaced */
    /* The messages (numbers checked before a byte is written), each once
     * and in mailbox order, as far as the open's selection takes them;
     * NULL: every message the selection takes. */
    const uint64_t *numbers;
    size_t count;
    void *callback_arg;
    /* Each file once it is in place, with the message's number
     * (MBOXHOST_NO_NUMBER for the mailbox of MBOXHOST_SPLIT_MBOX); may be
     * NULL.  Notes (a name changed since it was the mailbox itself) and
     * the mailbox's warnings go to the open's on_warning; progress and
     * cancellation are the open's on_progress, as for a scan and a copy. */
    void(MBOX_CALL *on_file)(void *arg, uint64_t number, const char *utf8_path);
    /* MBOXHOST_SPLIT_MBOX with target NULL: the new mailbox goes through
     * write (write_arg) instead of a file, and lines name it write_name
     * ("standard output"; NULL: "the writer").  A write that fails ends
     * the split (MBOXHOST_ERR_OUTPUT) after what was written.  A record
     * that ends before these fields takes NULL. */
    mboxhost_write_fn write;
    void *write_arg;
    const char *write_name;
    /* Progress in its two steps, each may be NULL; when given, it takes
     * the place of the open's on_progress for its step: the scan (bytes
     * read of the mailbox's size, messages found so far), then the copies
     * (bytes copied of all the messages to copy).  Nonzero: stop
     * (MBOXHOST_ERR_CANCELLED).  A scan in ranges (threads) calls the
     * scan's at each message with 0 bytes of 0 (the bytes read are not
     * known then).  A record that ends before these fields takes NULL. */
    int(MBOX_CALL *on_scan_progress)(void *arg, uint64_t bytes_done, uint64_t bytes_total, uint64_t messages);
    int(MBOX_CALL *on_copy_progress)(void *arg, uint64_t bytes_done, uint64_t bytes_total);
    /* In place of numbers when not NULL: range_count ranges, each its
     * first and last number (inclusive), as mboxhost_extract_options
     * takes them (a range of millions costs no list of its numbers).  A
     * record that ends before these fields takes NULL. */
    const uint64_t *ranges;
    size_t range_count;
    /* The notes about the files written (a name changed since it was the
     * mailbox itself), one line each, in place of on_warning, which then
     * hears only the mailbox's warnings; may be NULL.  A record that ends
     * before this field takes NULL. */
    void(MBOX_CALL *on_note)(void *arg, const char *utf8_message);
} mboxhost_split_options;

/* All zero, struct_size set. */
MBOXHOST_API(void) mboxhost_split_options_init(mboxhost_split_options *options);
/* Scans (always anew, on the open's threads) and writes the messages.
 * A mailbox opened from the caller's input is split too.  Refused: a
 * target that is the mailbox itself (by identity, MBOXHOST_ERR_SAME_FILE),
 * an existing file without MBOXHOST_REPLACE (MBOXHOST_ERR_EXISTS, before
 * anything is written in FOLDER mode), a folder for MBOX's file or a file
 * for a folder (MBOXHOST_ERR_OUTPUT), a bad name pattern or mode
 * (MBOXHOST_ERR_ARGUMENT). */
MBOXHOST_API(int) mboxhost_split(mboxhost_mailbox *mailbox, const mboxhost_split_options *options);
/* Checks a name pattern of MBOXHOST_SPLIT_FOLDER without a mailbox:
 * MBOXHOST_OK, or MBOXHOST_ERR_ARGUMENT with one line in message, cut to
 * size bytes and NUL-ended (as mboxhost_selection_check). */
MBOXHOST_API(int) mboxhost_split_name_check(const char *name, char *message, size_t size);

/* ---- an output file opened before its mailbox ----
 * The file an extract writes, made ready first, so that a target that
 * cannot be written fails before a mailbox given as standard input is
 * read: the checks of mboxhost_extract_options.target (a folder, the
 * mailbox itself by name, an existing file without MBOXHOST_REPLACE) and
 * its temporary file made beside it.  As with mboxhost_open, *output is
 * set even when the open fails (unless memory ran out): then
 * mboxhost_output_error says why, and it is only good for that and for
 * mboxhost_output_close.  "-" is a file named so. */
typedef struct mboxhost_output mboxhost_output; /* opaque */
MBOXHOST_API(int) mboxhost_output_open(const char *path_utf8, const char *mailbox_path_utf8, unsigned flags,
                                       mboxhost_output **output);
/* The last failure of its open, UTF-8; "" after a success. */
MBOXHOST_API(const char *) mboxhost_output_error(const mboxhost_output *output);
/* Removes the temporary file unless an extract put it in place.  NULL is fine. */
MBOXHOST_API(void) mboxhost_output_close(mboxhost_output *output);

/* ---- extract: messages, in the order given, to one file or a stream ----
 * mboxhost_copy_to_file's copies, but after a scan of their own on the
 * open's threads (after a scan in ranges each message is read through a
 * window of its own, as mboxhost_split reads them), with progress in two
 * steps and a stream of the caller's as the target. */
typedef struct mboxhost_extract_options {
    uint32_t struct_size; /* sizeof(mboxhost_extract_options): lets the record grow */
    unsigned flags;       /* MBOXHOST_REPLACE: an existing file is replaced */
    /* UTF-8 path of the file (written beside it under a temporary name
     * and renamed into place once complete; a device or FIFO is written
     * straight); NULL: the stream through write. */
    const char *target;
    mboxhost_write_fn write; /* with target NULL */
    void *write_arg;
    const char *write_name;  /* how lines name the stream ("standard output"); NULL: "the writer" */
    /* The messages: range_count ranges of message numbers, each two
     * numbers, its first and its last (inclusive; "7" is 7, 7), in the
     * order given (one may come twice), as far as the open's selection
     * takes them; every range checked before a byte is written.  NULL and
     * 0: every message the selection takes. */
    const uint64_t *ranges;
    size_t range_count;
    /* 0 or more: instead of ranges, the message whose row's start
     * (mboxhost_row.start) is this offset (MBOXHOST_ERR_NO_MESSAGE when
     * none is); -1: not used. */
    int64_t offset;
    void *callback_arg;
    /* As in mboxhost_split_options. */
    int(MBOX_CALL *on_scan_progress)(void *arg, uint64_t bytes_done, uint64_t bytes_total, uint64_t messages);
    int(MBOX_CALL *on_copy_progress)(void *arg, uint64_t bytes_done, uint64_t bytes_total);
    /* In place of target and write when not NULL: a file opened by
     * mboxhost_output_open, renamed into place when the extract succeeds
     * and removed when it fails; either way it is spent (close it still). */
    mboxhost_output *output;
} mboxhost_extract_options;

/* All zero but offset (-1), struct_size set. */
MBOXHOST_API(void) mboxhost_extract_options_init(mboxhost_extract_options *options);
/* Scans (always anew; the handle's last scan and count stay as they were)
 * and copies.  The target is checked before the scan: a folder
 * (MBOXHOST_ERR_OUTPUT), the mailbox itself (MBOXHOST_ERR_SAME_FILE), an
 * existing file without MBOXHOST_REPLACE (MBOXHOST_ERR_EXISTS).  A
 * failure leaves no file; a stream keeps what it was given. */
MBOXHOST_API(int) mboxhost_extract(mboxhost_mailbox *mailbox, const mboxhost_extract_options *options);

/* "1.0.0". */
MBOXHOST_API(const char *) mboxhost_version(void);

#ifdef __cplusplus
}
#endif

#endif
