/*
 * minimal_host.c: a complete, minimal host of the mboxfilter library in
 * plain C99.  It loads the filter at run time, lists a mailbox as text and,
 * when asked, extracts one message to a file.
 *
 *   minimal_host FILTER MAILBOX             one line per message:
 *                                           number, offset, date, sender,
 *                                           subject, separated by tabs
 *   minimal_host FILTER MAILBOX N OUT       the same, then message N's raw
 *                                           bytes to the file OUT
 *
 * FILTER is the path of libmboxfilter.so (Linux) or mboxfilter.dll
 * (Windows); the host utility library is found beside it.
 *
 * What a host must get right, and this one shows:
 *  - every routine it hands the filter uses the C calling convention
 *    (MBOX_CALL) and takes user1, user2 after its own arguments;
 *  - the HostIO record is the first member of the host's own record;
 *  - routine 5 at the end of a row answers 0 to let the scan go on, and the
 *    scan is over only when routine 5 has been called with 2;
 *  - header text arrives as 16-bit values under the character set last
 *    selected with routine 90 (or given with each run of routine 129).
 *    This host shows the default set and ISO-8859-1 properly and every
 *    other non-ASCII character as U+FFFD; a real host converts each set
 *    with its own tables.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200112L /* fseeko, ftello, dlopen */
#define _FILE_OFFSET_BITS 64    /* 64-bit offsets on 32-bit systems too */
#endif
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/types.h>
#endif

#include <mboxfilter/mboxfilter.h>

/* ---- the input and the writer: HostIO over a C stream ----------------- */

typedef struct FileIO {
    HostIO io; /* first: the filter passes this pointer back to us */
    FILE *file;
} FileIO;

static FILE *FileOf(HostIO *io) { return ((FileIO *)io)->file; }

static int SeekFile(FILE *f, int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(f, offset, whence);
#else
    return fseeko(f, (off_t)offset, whence);
#endif
}

static int64_t TellFile(FILE *f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return (int64_t)ftello(f);
#endif
}

static int32_t MBOX_CALL IoRead(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
    FILE *f = FileOf(io);
    *count = (uint32_t)fread(buffer, 1, size, f);
    /* A failed read must not pass for the end of the mailbox. */
    return ferror(f) ? -1 : 0;
}

static int32_t MBOX_CALL IoWrite(HostIO *io, const void *data, uint32_t length, uint32_t *count) {
    *count = (uint32_t)fwrite(data, 1, length, FileOf(io));
    return *count == length ? 0 : -1;
}

static int32_t MBOX_CALL IoSeek64(HostIO *io, uint32_t mode, int64_t offset) {
    int whence = mode == MBOX_SEEK_END ? SEEK_END : mode == MBOX_SEEK_CUR ? SEEK_CUR : SEEK_SET;
    return SeekFile(FileOf(io), offset, whence) == 0 ? 0 : -1;
}

static int32_t MBOX_CALL IoTell64(HostIO *io, int64_t *position) {
    *position = TellFile(FileOf(io));
    return *position < 0 ? -1 : 0;
}

static int32_t MBOX_CALL IoSeek(HostIO *io, uint32_t mode, int32_t offset) { return IoSeek64(io, mode, offset); }

static int32_t MBOX_CALL IoTell(HostIO *io, uint32_t *position) {
    int64_t p = TellFile(FileOf(io));
    *position = (uint32_t)p;
    return p < 0 || p > (int64_t)UINT32_MAX ? -1 : 0;
}

/* Query 24 answered with 0: the 64-bit routines may be used, so mailboxes
 * beyond 2 GiB work. */
static int32_t MBOX_CALL IoGetInfo(HostIO *io, uint32_t query, void *answer) {
    (void)io;
    (void)answer;
    return query == MBOX_IO_QUERY_64BIT ? 0 : -1;
}

static void InitFileIO(FileIO *f, FILE *file) {
    memset(f, 0, sizeof *f);
    f->io.read = IoRead;
    f->io.write = IoWrite;
    f->io.seek = IoSeek;
    f->io.tell = IoTell;
    f->io.getInfo = IoGetInfo;
    f->io.seek64 = IoSeek64;
    f->io.tell64 = IoTell64;
    f->file = file;
}

/* ---- the listing: output routines ---------------------------------------- */

#define FIELD_BYTES 2048

typedef struct Field {
    char text[FIELD_BYTES]; /* UTF-8 */
    size_t length;
} Field;

typedef struct Listing {
    uint32_t charSet;       /* selected by routine 90 */
    Field fields[3];        /* subject, sender, date */
    Field *current;         /* between routines 49 and 50 */
    unsigned char run[FIELD_BYTES]; /* byte values under the default set */
    size_t runLength;
    uint32_t pendingHigh;   /* a high surrogate waiting for its low one, or 0 */
    uint32_t rows;
    int64_t offset;
    int hasOffset;
    int documentEnded;
    int outOfMemory;
} Listing;

static Listing *ListingOf(uintptr_t user1) { return (Listing *)user1; }

static void PutByte(Field *f, unsigned char byte) {
    if (f->length + 1 < FIELD_BYTES) f->text[f->length++] = (char)byte;
}

static void PutCodePoint(Field *f, uint32_t cp) {
    if (f->length + 4 >= FIELD_BYTES) return; /* a long field is cut, never a character */
    if (cp < 0x80) {
        f->text[f->length++] = (char)cp;
    } else if (cp < 0x800) {
        f->text[f->length++] = (char)(0xC0 | (cp >> 6));
        f->text[f->length++] = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        f->text[f->length++] = (char)(0xE0 | (cp >> 12));
        f->text[f->length++] = (char)(0x80 | ((cp >> 6) & 0x3F));
        f->text[f->length++] = (char)(0x80 | (cp & 0x3F));
    } else {
        f->text[f->length++] = (char)(0xF0 | (cp >> 18));
        f->text[f->length++] = (char)(0x80 | ((cp >> 12) & 0x3F));
        f->text[f->length++] = (char)(0x80 | ((cp >> 6) & 0x3F));
        f->text[f->length++] = (char)(0x80 | (cp & 0x3F));
    }
}

/* Length of the UTF-8 sequence at s, or 0 when it is not well formed. */
static size_t Utf8Sequence(const unsigned char *s, size_t n) {
    size_t need, i;
    uint32_t cp;
    if (s[0] < 0x80) return 1;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) need = 2, cp = s[0] & 0x1F;
    else if (s[0] >= 0xE0 && s[0] <= 0xEF) need = 3, cp = s[0] & 0x0F;
    else if (s[0] >= 0xF0 && s[0] <= 0xF4) need = 4, cp = s[0] & 0x07;
    else return 0;
    if (n < need) return 0;
    for (i = 1; i < need; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if ((need == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return need;
}

/* Under the default set, values up to 0xFF are bytes that the filter passed
 * through (or characters of a UTF-8 word below U+0100): a run that forms
 * UTF-8 is taken as UTF-8, any other as ISO-8859-1. */
static void FlushRun(Listing *l) {
    size_t i, n = l->runLength, k;
    int utf8 = 1;
    if (l->current == NULL || n == 0) {
        l->runLength = 0;
        return;
    }
    for (i = 0; i < n; i += k) {
        k = Utf8Sequence(l->run + i, n - i);
        if (k == 0) {
            utf8 = 0;
            break;
        }
    }
    for (i = 0; i < n; i++) {
        if (utf8) PutByte(l->current, l->run[i]);
        else PutCodePoint(l->current, l->run[i]);
    }
    l->runLength = 0;
}

/* A character beyond U+FFFF comes as a high and a low surrogate, one call
   each; a surrogate without its partner shows as U+FFFD. */
static void PutUnit(Listing *l, uint32_t unit) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (l->pendingHigh != 0) PutCodePoint(l->current, 0xFFFD);
        l->pendingHigh = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF && l->pendingHigh != 0) {
        PutCodePoint(l->current, 0x10000 + ((l->pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
        l->pendingHigh = 0;
    } else {
        PutCodePoint(l->current, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
}

static void EndPair(Listing *l) {
    if (l->pendingHigh != 0 && l->current != NULL) PutCodePoint(l->current, 0xFFFD);
    l->pendingHigh = 0;
}

static void PutCharacter(Listing *l, uint32_t ch, uint32_t charSet) {
    if (l->current == NULL) return;
    if (charSet != MBOX_CS_DEFAULT || ch < 0xDC00 || ch > 0xDFFF) EndPair(l);
    if (charSet == MBOX_CS_DEFAULT && ch <= 0xFF) {
        if (l->runLength == sizeof l->run) FlushRun(l);
        l->run[l->runLength++] = (unsigned char)ch;
        return;
    }
    FlushRun(l);
    if (charSet == MBOX_CS_DEFAULT) PutUnit(l, ch); /* a UTF-16 unit */
    else if (ch < 0x80) PutCodePoint(l->current, ch);
    else if (charSet == MBOX_CS_ISO8859_1) PutCodePoint(l->current, ch);
    else PutCodePoint(l->current, 0xFFFD);
}

/* Tabs and line ends inside a value would break the line format. */
static void PrintField(const Field *f) {
    size_t i;
    for (i = 0; i < f->length; i++) {
        char c = f->text[i];
        putchar(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    }
}

static uint32_t MBOX_CALL OnChar(uint32_t ch, uintptr_t user1, uintptr_t user2) {
    Listing *l = ListingOf(user1);
    (void)user2;
    PutCharacter(l, ch & 0xFFFF, l->charSet);
    return 0;
}

static uint32_t MBOX_CALL OnUnits(const uint16_t *units, uint32_t count, uint32_t charSet, uintptr_t user1,
                                  uintptr_t user2) {
    Listing *l = ListingOf(user1);
    uint32_t i;
    (void)user2;
    for (i = 0; i < count; i++) PutCharacter(l, units[i], charSet);
    return 0;
}

static uint32_t MBOX_CALL OnCharSet(uint32_t charSet, uintptr_t user1, uintptr_t user2) {
    Listing *l = ListingOf(user1);
    (void)user2;
    FlushRun(l);
    l->charSet = charSet;
    return 0;
}

static uint32_t MBOX_CALL OnFieldBegin(uint32_t kind, uint32_t counter, const uint32_t *tag, uintptr_t user1,
                                       uintptr_t user2) {
    Listing *l = ListingOf(user1);
    (void)kind, (void)counter, (void)user2;
    l->current = *tag == MBOX_TAG_SUBJECT ? &l->fields[0]
               : *tag == MBOX_TAG_SENDER  ? &l->fields[1]
               : *tag == MBOX_TAG_DATE    ? &l->fields[2]
                                          : NULL;
    if (l->current != NULL) l->current->length = 0;
    l->runLength = 0;
    l->pendingHigh = 0;
    return 0;
}

static uint32_t MBOX_CALL OnFieldEnd(uint32_t kind, uint32_t counter, uintptr_t user1, uintptr_t user2) {
    Listing *l = ListingOf(user1);
    (void)kind, (void)counter, (void)user2;
    FlushRun(l);
    EndPair(l);
    l->current = NULL;
    return 0;
}

/* Words 3 and 4 of the mark: the message's start offset, high word first. */
static uint32_t MBOX_CALL OnMark(const uint32_t *mark, uintptr_t user1, uintptr_t user2) {
    Listing *l = ListingOf(user1);
    (void)user2;
    l->offset = (int64_t)(((uint64_t)mark[2] << 32) | mark[3]);
    l->hasOffset = 1;
    return 0;
}

static uint32_t MBOX_CALL OnEnd(uint32_t what, uint32_t zero, uintptr_t user1, uintptr_t user2) {
    Listing *l = ListingOf(user1);
    (void)zero, (void)user2;
    if (what == MBOX_END_DOCUMENT) {
        l->documentEnded = 1;
        return 0;
    }
    printf("%lu\t", (unsigned long)l->rows);
    if (l->hasOffset) printf("%lld", (long long)l->offset);
    putchar('\t');
    PrintField(&l->fields[2]);
    putchar('\t');
    PrintField(&l->fields[1]);
    putchar('\t');
    PrintField(&l->fields[0]);
    putchar('\n');
    memset(l->fields, 0, sizeof l->fields);
    l->hasOffset = 0;
    l->rows++;
    return 0; /* go on with the next message in the same VwStreamRead call */
}

/* Routine 20: the filter could not obtain memory; the listing may be short. */
static uint32_t MBOX_CALL OnError(uint32_t code, uintptr_t user1, uintptr_t user2) {
    (void)code, (void)user2;
    ListingOf(user1)->outOfMemory = 1;
    return 0;
}

/* ---- loading the library ---------------------------------------------------- */

/* Function and object pointers are converted by copying: ISO C has no cast
 * between them. */
#define TAKE_ENTRY(fn, pointer) memcpy(&(fn), &(pointer), sizeof(fn))

typedef struct Entries {
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwLocalUpFn localUp;
    VwLocalDownFn localDown;
    VwSetUserFn setUser;
    VwSetSoRtnFn setSoRtn;
    VwStreamOpenFn streamOpen;
    VwStreamSectionFn streamSection;
    VwStreamReadFn streamRead;
    VwStreamCloseFn streamClose;
    VwDoSpecialFn doSpecial;
} Entries;

static void *LookUpGetRtns(const char *path) {
#ifdef _WIN32
    /* With a path, hostutil.dll is looked for beside the filter. */
    HMODULE library = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    FARPROC symbol;
    void *pointer = NULL;
    if (library == NULL) {
        fprintf(stderr, "minimal_host: cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
        return NULL;
    }
    symbol = GetProcAddress(library, "VwGetRtns");
    memcpy(&pointer, &symbol, sizeof pointer);
    return pointer;
#else
    /* libmboxfilter.so finds libhostutil.so beside itself ($ORIGIN). */
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "minimal_host: cannot load %s: %s\n", path, dlerror());
        return NULL;
    }
    return dlsym(library, "VwGetRtns");
#endif
}

static int LoadFilter(const char *path, Entries *e) {
    void *table[MBOX_ENTRY_TABLE_SIZE] = {0};
    VwGetRtnsFn getRtns;
    void *symbol = LookUpGetRtns(path);
    if (symbol == NULL) {
        fprintf(stderr, "minimal_host: %s has no VwGetRtns\n", path);
        return 0;
    }
    TAKE_ENTRY(getRtns, symbol);
    getRtns(table, MBOX_VERSION_NULL_23_33); /* interface version 0x1E */
    TAKE_ENTRY(e->allocProc, table[MBOX_ENTRY_ALLOC_PROC]);
    TAKE_ENTRY(e->freeProc, table[MBOX_ENTRY_FREE_PROC]);
    TAKE_ENTRY(e->localUp, table[MBOX_ENTRY_LOCAL_UP]);
    TAKE_ENTRY(e->localDown, table[MBOX_ENTRY_LOCAL_DOWN]);
    TAKE_ENTRY(e->setUser, table[MBOX_ENTRY_SET_USER]);
    TAKE_ENTRY(e->setSoRtn, table[MBOX_ENTRY_SET_SO_RTN]);
    TAKE_ENTRY(e->streamOpen, table[MBOX_ENTRY_STREAM_OPEN]);
    TAKE_ENTRY(e->streamSection, table[MBOX_ENTRY_STREAM_SECTION]);
    TAKE_ENTRY(e->streamRead, table[MBOX_ENTRY_STREAM_READ]);
    TAKE_ENTRY(e->streamClose, table[MBOX_ENTRY_STREAM_CLOSE]);
    TAKE_ENTRY(e->doSpecial, table[MBOX_ENTRY_DO_SPECIAL]);
    return e->doSpecial != NULL;
}

/* ---- the calling order --------------------------------------------------- */

static void Bind(const Entries *e, MBOXProc *proc, int16_t id, MBOXRoutine routine) { e->setSoRtn(id, routine, proc); }

/* Extracts message `number` to `out`; 0 on success. */
static int Extract(const Entries *e, StreamBuffer *handle, MBOXProc *proc, uint32_t number, const char *out) {
    FileIO writer;
    SpecialRequest request;
    uint16_t status = 0, result;
    FILE *file = fopen(out, "wb");
    if (file == NULL) {
        fprintf(stderr, "minimal_host: cannot create %s\n", out);
        return 1;
    }
    InitFileIO(&writer, file);
    memset(&request, 0, sizeof request);
    request.writer = &writer.io;
    request.flags = 0; /* by number; MBOX_SPECIAL_FLAG_OFFSET: by start offset */
    request.messageNumber = number;
    /* No progress routine: the copy cannot be stopped, and the result is
     * 0 unless something went wrong. */
    result = e->doSpecial(handle, &request, NULL, 0, &status, 0, proc);
    if (fclose(file) != 0 && result == 0) result = MBOX_SPECIAL_SHORT_WRITE;
    if (result == MBOX_STATUS_NO_SUCH_MESSAGE && status == MBOX_SPECIAL_STATUS_RANGE) {
        fprintf(stderr, "minimal_host: the mailbox has no message %lu\n", (unsigned long)number);
    } else if (result == MBOX_SPECIAL_SHORT_WRITE) {
        fprintf(stderr, "minimal_host: writing %s failed\n", out);
    } else if (result != 0) {
        fprintf(stderr, "minimal_host: the extraction failed (%u)\n", (unsigned)result);
    }
    if (result != 0) remove(out);
    return result != 0;
}

int main(int argc, char **argv) {
    Entries e;
    Listing listing;
    FileIO input;
    HostIO *returned = NULL;
    StreamBuffer *handle = NULL;
    MBOXProc *proc;
    FILE *mailbox;
    int failed = 0;

    if (argc != 3 && argc != 5) {
        fprintf(stderr, "usage: minimal_host FILTER MAILBOX [N OUT]\n");
        return 2;
    }
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); /* LF line ends on both systems */
#endif
    if (!LoadFilter(argv[1], &e)) return 1;
    mailbox = fopen(argv[2], "rb");
    if (mailbox == NULL) {
        fprintf(stderr, "minimal_host: cannot open %s\n", argv[2]);
        return 1;
    }
    InitFileIO(&input, mailbox);
    memset(&listing, 0, sizeof listing);

    proc = e.allocProc();
    if (proc == NULL) return 1;
    e.localUp(&input.io, &handle, proc); /* resets every routine slot */
    if (handle == NULL) return 1;
    Bind(&e, proc, MBOX_RTN_CHAR, (MBOXRoutine)OnChar);
    Bind(&e, proc, MBOX_RTN_END, (MBOXRoutine)OnEnd);
    Bind(&e, proc, MBOX_RTN_MARK, (MBOXRoutine)OnMark);
    Bind(&e, proc, MBOX_RTN_ERROR, (MBOXRoutine)OnError);
    Bind(&e, proc, MBOX_RTN_FIELD_BEGIN, (MBOXRoutine)OnFieldBegin);
    Bind(&e, proc, MBOX_RTN_FIELD_END, (MBOXRoutine)OnFieldEnd);
    Bind(&e, proc, MBOX_RTN_CHARSET, (MBOXRoutine)OnCharSet);
    Bind(&e, proc, MBOX_RTN_UNITS, (MBOXRoutine)OnUnits);
    e.setUser((uintptr_t)&listing, 0, proc);

    e.streamOpen(handle, 0, 0, 0, proc);
    if (e.streamSection(handle, proc) != MBOX_STATUS_OK) {
        fprintf(stderr, "minimal_host: the filter could not obtain memory\n");
        failed = 1;
    } else {
        /* Each call goes on until a row is answered nonzero or the input
         * ends; routine 5 with 2 says the document is complete. */
        while (!listing.documentEnded) e.streamRead(handle, proc);
        if (listing.outOfMemory) {
            fprintf(stderr, "minimal_host: the filter ran out of memory; the listing may be incomplete\n");
            failed = 1;
        }
        if (ferror(mailbox)) {
            fprintf(stderr, "minimal_host: reading %s failed; the listing is incomplete\n", argv[2]);
            failed = 1;
        }
        if (fflush(stdout) != 0) failed = 1;
        if (!failed && argc == 5) failed = Extract(&e, handle, proc, (uint32_t)strtoul(argv[3], NULL, 10), argv[4]);
    }
    e.streamClose(handle, proc);
    e.localDown(handle, &returned);
    e.freeProc(proc);
    fclose(mailbox);
    return failed;
}
