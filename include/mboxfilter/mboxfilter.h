/*
 * mboxfilter: the host-facing interface of the Unix mailbox stream filter.
 *
 * Everything a host engine needs to load and drive the filter is here: the
 * records it fills or reads, the routine types it supplies, the exported
 * entry points and every number that crosses the interface (routine IDs,
 * statuses, character sets, field tags, information IDs).  MBOXProc and
 * StreamBuffer are opaque: a host only passes them back.
 *
 * Every exported function and every host routine uses the C calling
 * convention (__cdecl on 32-bit Windows): the caller removes the arguments,
 * which is what lets SODummy stand in for any output routine.
 */
#ifndef MBOXFILTER_MBOXFILTER_H
#define MBOXFILTER_MBOXFILTER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define MBOX_CALL __cdecl
#else
#define MBOX_CALL
#endif

/* On Windows the export list is the module definition file; on ELF the
 * library is built with hidden visibility and only these names are shown. */
#if defined(MBOXFILTER_BUILDING) && !defined(_WIN32)
#define MBOX_EXPORT __attribute__((visibility("default")))
#else
#define MBOX_EXPORT
#endif

#ifdef __cplusplus
#define MBOX_EXTERN_C extern "C"
#else
#define MBOX_EXTERN_C extern
#endif

/* One macro gives C linkage, export and the calling convention. */
#define MBOX_API(type) MBOX_EXTERN_C MBOX_EXPORT type MBOX_CALL

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ----------------------------------------------------------- */

typedef struct MBOXProc MBOXProc;         /* the filter instance (opaque) */
typedef struct StreamBuffer StreamBuffer; /* the reader handle (opaque)   */

/* Growable text buffer: block is owned, data is where text lives. */
typedef struct MBOXBuffer {
    void *block;
    uint8_t *data;
    uint32_t capacity;
    uint32_t length;
} MBOXBuffer;

/* One message of the index: offsets of its first byte after the separator
 * line and of its end (exclusive). */
typedef struct MessageEntry {
    int64_t start;
    int64_t end;
} MessageEntry;

/* The host's I/O routine record; a host embeds it as the first member of
 * its own record.  Positions 0 and 6 are the host's and never called. */
typedef struct HostIO HostIO;
struct HostIO {
    void *hostOwned0;
    int32_t(MBOX_CALL *read)(HostIO *io, void *buffer, uint32_t size, uint32_t *count);
    int32_t(MBOX_CALL *write)(HostIO *io, const void *data, uint32_t length, uint32_t *count);
    int32_t(MBOX_CALL *seek)(HostIO *io, uint32_t mode, int32_t offset);
    int32_t(MBOX_CALL *tell)(HostIO *io, uint32_t *position);
    int32_t(MBOX_CALL *getInfo)(HostIO *io, uint32_t query, void *answer);
    void *hostOwned6;
    int32_t(MBOX_CALL *seek64)(HostIO *io, uint32_t mode, int64_t offset);
    int32_t(MBOX_CALL *tell64)(HostIO *io, int64_t *position);
};

/* The extraction request.  In the 32-bit product the byte positions are
 * writer 0, flags 12, messageNumber 16, startOffsetHigh 32, startOffsetLow 36. */
typedef struct SpecialRequest {
    HostIO *writer;
    uint32_t unused1[2];
    uint32_t flags;
    uint32_t messageNumber;
    uint32_t unused2[3];
    uint32_t startOffsetHigh;
    uint32_t startOffsetLow;
} SpecialRequest;

typedef uint32_t(MBOX_CALL *ProgressCallback)(uintptr_t progressArg, uint32_t percent);

/* Generic type of an output routine slot; each routine is called with its
 * own arguments, then user1 and user2. */
typedef void(MBOX_CALL *MBOXRoutine)(void);

/* ---- Entry points ------------------------------------------------------ */

MBOX_API(void) VwGetRtns(void **table, uint16_t version);
MBOX_API(MBOXProc *) VwAllocProc(void);
MBOX_API(void) VwFreeProc(MBOXProc *proc);
MBOX_API(void) VwLocalUp(HostIO *io, StreamBuffer **handle, MBOXProc *proc);
MBOX_API(void) VwLocalDown(StreamBuffer *handle, HostIO **io);
MBOX_API(void) VwSetUser(uintptr_t user1, uintptr_t user2, MBOXProc *proc);
MBOX_API(void) VwSetSoRtn(int16_t id, MBOXRoutine routine, MBOXProc *proc);
MBOX_API(uint16_t) VwStreamOpen(StreamBuffer *h, uint32_t a, uint32_t b, uint32_t c, MBOXProc *proc);
MBOX_API(uint16_t) VwStreamSection(StreamBuffer *h, MBOXProc *proc);
MBOX_API(uint16_t) VwStreamRead(StreamBuffer *h, MBOXProc *proc);
MBOX_API(uint16_t) VwStreamTell(StreamBuffer *h, MBOXProc *proc);
MBOX_API(uint16_t) VwStreamSeek(StreamBuffer *h, MBOXProc *proc);
MBOX_API(void) VwStreamClose(StreamBuffer *h, MBOXProc *proc);
MBOX_API(void) VwGetData(void *saveData16, MBOXProc *proc);
MBOX_API(void) VwSetData(const void *saveData16, MBOXProc *proc);
MBOX_API(uint32_t) VwGetInfo(void *answer, uint16_t id);
MBOX_API(uint16_t) VwDoSpecial(StreamBuffer *h, SpecialRequest *request, ProgressCallback progress,
                               uintptr_t progressArg, uint16_t *status, uint32_t unused,
                               MBOXProc *proc);
MBOX_API(uint32_t) SODummy(void);
MBOX_API(uint32_t) AllocateMBOXBuffer(MBOXBuffer *buffer, uint32_t size);
MBOX_API(void) FreeMBOXBuffer(MBOXBuffer *buffer);

/* ---- Entry point types ------------------------------------------------- */

/* The type of each entry point, for a host that takes them from the table
 * that VwGetRtns fills (position in brackets) or looks them up by name:
 *     VwStreamReadFn streamRead = (VwStreamReadFn)table[MBOX_ENTRY_STREAM_READ];
 * VwGetRtns itself is the one name a host must look up. */
typedef void(MBOX_CALL *VwGetRtnsFn)(void **table, uint16_t version);
typedef uint16_t(MBOX_CALL *VwStreamOpenFn)(StreamBuffer *h, uint32_t a, uint32_t b, uint32_t c,
                                            MBOXProc *proc);                      /* [0]  */
typedef uint16_t(MBOX_CALL *VwStreamSectionFn)(StreamBuffer *h, MBOXProc *proc);  /* [1]  */
typedef uint16_t(MBOX_CALL *VwStreamReadFn)(StreamBuffer *h, MBOXProc *proc);     /* [2]  */
typedef uint16_t(MBOX_CALL *VwStreamTellFn)(StreamBuffer *h, MBOXProc *proc);     /* [3]  */
typedef uint16_t(MBOX_CALL *VwStreamSeekFn)(StreamBuffer *h, MBOXProc *proc);     /* [4]  */
typedef uint32_t(MBOX_CALL *VwGetInfoFn)(void *answer, uint16_t id);              /* [5]  */
typedef void(MBOX_CALL *VwGetDataFn)(void *saveData16, MBOXProc *proc);           /* [6]  */
typedef void(MBOX_CALL *VwSetDataFn)(const void *saveData16, MBOXProc *proc);     /* [7]  */
typedef void(MBOX_CALL *VwLocalUpFn)(HostIO *io, StreamBuffer **handle, MBOXProc *proc); /* [8] */
typedef void(MBOX_CALL *VwLocalDownFn)(StreamBuffer *handle, HostIO **io);        /* [9]  */
typedef MBOXProc *(MBOX_CALL *VwAllocProcFn)(void);                               /* [10] */
typedef void(MBOX_CALL *VwFreeProcFn)(MBOXProc *proc);                            /* [11] */
typedef void(MBOX_CALL *VwSetUserFn)(uintptr_t user1, uintptr_t user2, MBOXProc *proc); /* [12] */
typedef void(MBOX_CALL *VwSetSoRtnFn)(int16_t id, MBOXRoutine routine, MBOXProc *proc); /* [13] */
typedef void(MBOX_CALL *VwStreamCloseFn)(StreamBuffer *h, MBOXProc *proc);        /* [14] */
typedef uint32_t(MBOX_CALL *SODummyFn)(void);                                     /* [17] */
typedef uint16_t(MBOX_CALL *VwDoSpecialFn)(StreamBuffer *h, SpecialRequest *request,
                                           ProgressCallback progress, uintptr_t progressArg,
                                           uint16_t *status, uint32_t unused,
                                           MBOXProc *proc);                       /* [18] */
typedef uint32_t(MBOX_CALL *AllocateMBOXBufferFn)(MBOXBuffer *buffer, uint32_t size);
typedef void(MBOX_CALL *FreeMBOXBufferFn)(MBOXBuffer *buffer);

/* ---- Entry table positions (VwGetRtns) --------------------------------- */

enum {
    MBOX_ENTRY_STREAM_OPEN = 0,
    MBOX_ENTRY_STREAM_SECTION = 1,
    MBOX_ENTRY_STREAM_READ = 2,
    MBOX_ENTRY_STREAM_TELL = 3,
    MBOX_ENTRY_STREAM_SEEK = 4,
    MBOX_ENTRY_GET_INFO = 5,
    MBOX_ENTRY_GET_DATA = 6,
    MBOX_ENTRY_SET_DATA = 7,
    MBOX_ENTRY_LOCAL_UP = 8,
    MBOX_ENTRY_LOCAL_DOWN = 9,
    MBOX_ENTRY_ALLOC_PROC = 10,
    MBOX_ENTRY_FREE_PROC = 11,
    MBOX_ENTRY_SET_USER = 12,
    MBOX_ENTRY_SET_SO_RTN = 13,
    MBOX_ENTRY_STREAM_CLOSE = 14,
    MBOX_ENTRY_DUMMY = 17,
    MBOX_ENTRY_DO_SPECIAL = 18,
    MBOX_ENTRY_TABLE_SIZE = 36
};

/* Interface versions at which more of the table is filled. */
enum {
    MBOX_VERSION_DO_SPECIAL = 0x13,
    MBOX_VERSION_NULL_19_22 = 0x17,
    MBOX_VERSION_NULL_23_33 = 0x1E
};

/* ---- Output routine IDs ------------------------------------------------ */

enum {
    MBOX_RTN_CHAR = 1,            /* (ch)                              */
    MBOX_RTN_BREAK = 2,           /* (13)                              */
    MBOX_RTN_END = 5,             /* (what, 0) -> answer               */
    MBOX_RTN_MARK = 9,            /* (const uint32_t mark[4])          */
    MBOX_RTN_SECTION_BEGIN = 13,  /* ()                                */
    MBOX_RTN_FIELDS_END = 17,     /* ()                                */
    MBOX_RTN_SECTION_TYPE = 18,   /* (10, 0, 0)                        */
    MBOX_RTN_SECTION_NAME = 19,   /* (const char *name)                */
    MBOX_RTN_ERROR = 20,          /* (461)                             */
    MBOX_RTN_FIELD_BEGIN = 49,    /* (kind, counter, const uint32_t *tag) */
    MBOX_RTN_FIELD_END = 50,      /* (kind, counter)                   */
    MBOX_RTN_CHARSET = 90,        /* (charSet)                         */
    MBOX_RTN_FIELD_FORMAT = 99,   /* (0x4F, 2, 0, 0)                   */
    MBOX_RTN_FIELD_DEFINE = 100,  /* (a, b, c)                         */
    MBOX_RTN_FIELD_ATTRS = 101,   /* (a, b, c)                         */
    MBOX_RTN_FIELD_TEXT = 103,    /* ()                                */
    MBOX_RTN_UNITS = 129,         /* (const uint16_t *units, count, charSet) */
    MBOX_RTN_MAX = 145,
    MBOX_RTN_SLOTS = 145
};

/* ---- Output routine types ---------------------------------------------- */

/* The prototype of each routine the filter calls, by ID: its own arguments,
 * then user1 and user2 (VwSetUser).  Integers arrive as 32-bit values.  Only
 * routine 5's answer is read (its low 16 bits); the others return a value
 * that the filter ignores, as SODummy does.  A routine is bound by converting
 * it to MBOXRoutine:
 *     static uint32_t MBOX_CALL OnChar(uint32_t ch, uintptr_t u1, uintptr_t u2);
 *     MBOXCharRoutine check = OnChar;   (the compiler checks the prototype)
 *     VwSetSoRtn(MBOX_RTN_CHAR, (MBOXRoutine)OnChar, proc);
 * Pointer arguments are valid only during the call. */
typedef uint32_t(MBOX_CALL *MBOXCharRoutine)(uint32_t ch, uintptr_t user1, uintptr_t user2); /* 1 */
typedef uint32_t(MBOX_CALL *MBOXBreakRoutine)(uint32_t code, uintptr_t user1, uintptr_t user2); /* 2 */
typedef uint32_t(MBOX_CALL *MBOXEndRoutine)(uint32_t what, uint32_t zero, uintptr_t user1,
                                            uintptr_t user2); /* 5 */
typedef uint32_t(MBOX_CALL *MBOXMarkRoutine)(const uint32_t *mark, uintptr_t user1, uintptr_t user2); /* 9 */
typedef uint32_t(MBOX_CALL *MBOXSectionBeginRoutine)(uintptr_t user1, uintptr_t user2); /* 13 */
typedef uint32_t(MBOX_CALL *MBOXFieldsEndRoutine)(uintptr_t user1, uintptr_t user2);    /* 17 */
typedef uint32_t(MBOX_CALL *MBOXSectionTypeRoutine)(uint32_t type, uint32_t zero1, uint32_t zero2,
                                                    uintptr_t user1, uintptr_t user2); /* 18 */
typedef uint32_t(MBOX_CALL *MBOXSectionNameRoutine)(const char *name, uintptr_t user1, uintptr_t user2); /* 19 */
typedef uint32_t(MBOX_CALL *MBOXErrorRoutine)(uint32_t code, uintptr_t user1, uintptr_t user2); /* 20 */
typedef uint32_t(MBOX_CALL *MBOXFieldBeginRoutine)(uint32_t kind, uint32_t counter, const uint32_t *tag,
                                                   uintptr_t user1, uintptr_t user2); /* 49 */
typedef uint32_t(MBOX_CALL *MBOXFieldEndRoutine)(uint32_t kind, uint32_t counter, uintptr_t user1,
                                                 uintptr_t user2); /* 50 */
typedef uint32_t(MBOX_CALL *MBOXCharSetRoutine)(uint32_t charSet, uintptr_t user1, uintptr_t user2); /* 90 */
typedef uint32_t(MBOX_CALL *MBOXFieldFormatRoutine)(uint32_t format, uint32_t mode, uint32_t zero1,
                                                    uint32_t zero2, uintptr_t user1, uintptr_t user2); /* 99 */
typedef uint32_t(MBOX_CALL *MBOXFieldDefineRoutine)(uint32_t kind, uint32_t tag, uint32_t last,
                                                    uintptr_t user1, uintptr_t user2); /* 100 */
typedef uint32_t(MBOX_CALL *MBOXFieldAttrsRoutine)(uint32_t zero, uint32_t first, uint32_t attributes,
                                                   uintptr_t user1, uintptr_t user2); /* 101 */
typedef uint32_t(MBOX_CALL *MBOXFieldTextRoutine)(uintptr_t user1, uintptr_t user2); /* 103 */
typedef uint32_t(MBOX_CALL *MBOXUnitsRoutine)(const uint16_t *units, uint32_t count, uint32_t charSet,
                                              uintptr_t user1, uintptr_t user2); /* 129 */

/* Values passed with the output routines. */
enum {
    MBOX_END_ROW = 5,               /* routine 5 at the end of a row      */
    MBOX_END_DOCUMENT = 2,          /* routine 5 at the end of the document */
    MBOX_BREAK_CODE = 13,           /* routine 2                          */
    MBOX_ERROR_NO_MEMORY = 0x1CD,   /* routine 20: 461                    */
    MBOX_MARK_LENGTH = 16           /* first word of a position mark      */
};

#define MBOX_FIELD_KIND 0x290004u
#define MBOX_TAG_SUBJECT 0x1366Du /* 79469 */
#define MBOX_TAG_SENDER 0x1367Cu  /* 79484 */
#define MBOX_TAG_DATE 0x13683u    /* 79491 */
#define MBOX_SECTION_NAME "MBOX Section"

/* The section's announcement and its four field definitions (routines 18,
 * 100, 101 and 99).  These are the host's identifiers, passed as they are;
 * the definition tags of fields 1 and 3 differ from the row tags. */
#define MBOX_SECTION_TYPE 10u         /* routine 18: (10, 0, 0)           */
#define MBOX_FIELD_FORMAT 0x4Fu       /* routine 99: (0x4F, 2, 0, 0)      */
#define MBOX_FIELD_FORMAT_MODE 2u
#define MBOX_DEFINE_TEXT 0x23u        /* routine 100, fields 1 to 3       */
#define MBOX_DEFINE_SUBJECT 0x14E20u  /* 85536 */
#define MBOX_DEFINE_SENDER MBOX_TAG_SENDER
#define MBOX_DEFINE_DATE 0x1367Du     /* 79485 */
#define MBOX_DEFINE_LAST 5u           /* third value of every routine 100 */
#define MBOX_ATTRS_FIRST 0xC000000u   /* routine 101, field 1             */
#define MBOX_ATTRS_TEXT 0x1000Bu      /* routine 101, fields 1 to 3       */
#define MBOX_ATTRS_MARK 0x10013u      /* routine 101, field 4             */

/* ---- Statuses and results ---------------------------------------------- */

enum {
    MBOX_STATUS_OK = 0,
    MBOX_STATUS_NO_MEMORY = 13,      /* VwStreamSection                     */
    MBOX_STATUS_NO_SUCH_MESSAGE = 15 /* VwDoSpecial, status word set to 2   */
};

enum {
    MBOX_SPECIAL_STATUS_RANGE = 2,   /* written to the status word          */
    MBOX_SPECIAL_FLAG_OFFSET = 1     /* SpecialRequest.flags bit 0          */
};

/* VwDoSpecial results beyond the progress routine's answer. */
enum {
    MBOX_SPECIAL_NO_REQUEST = 0xFFFD,  /* request pointer was null          */
    MBOX_SPECIAL_SHORT_WRITE = 0xFFFE, /* the writer took fewer bytes       */
    MBOX_SPECIAL_READ_FAILED = 0xFFFF  /* the line buffer could not grow    */
};

/* ---- Character sets (CharSetId) ---------------------------------------- */

#define MBOX_CHARSET_SINGLE_BYTE 0x100u /* bit set: single-byte set */

#define MBOX_CS_DEFAULT 0x14b00000u
#define MBOX_CS_UTF8 0xb000bu
#define MBOX_CS_UTF7 0xb000cu
#define MBOX_CS_ISO2022JP 0xb000du
#define MBOX_CS_CP1250 0x14e20100u
#define MBOX_CS_CP1251 0x14e30100u
#define MBOX_CS_CP1252 0x14e40100u
#define MBOX_CS_CP1253 0x14e50100u
#define MBOX_CS_CP1254 0x14e60100u
#define MBOX_CS_CP1255 0x14e70100u
#define MBOX_CS_CP1256 0x14e80100u
#define MBOX_CS_CP1257 0x14e90100u
#define MBOX_CS_MAC_ROMAN 0x80000100u
#define MBOX_CS_MAC_CROATIAN 0x80010100u
#define MBOX_CS_MAC_ROMANIAN 0x80020100u
#define MBOX_CS_MAC_TURKISH 0x80030100u
#define MBOX_CS_MAC_ICELANDIC 0x80040100u
#define MBOX_CS_MAC_CYRILLIC 0x80050100u
#define MBOX_CS_MAC_GREEK 0x80060100u
#define MBOX_CS_MAC_HEBREW 0x80090100u
#define MBOX_CS_MAC_ARABIC 0x800a0100u
#define MBOX_CS_ISO8859_1 0x80101u
#define MBOX_CS_ISO8859_2 0x80102u
#define MBOX_CS_ISO8859_3 0x80103u
#define MBOX_CS_ISO8859_4 0x80104u
#define MBOX_CS_ISO8859_5 0x80105u
#define MBOX_CS_ISO8859_6 0x80106u
#define MBOX_CS_ISO8859_7 0x80107u
#define MBOX_CS_ISO8859_8 0x80108u
#define MBOX_CS_ISO8859_9 0x80109u
#define MBOX_CS_KOI8R 0x436e0100u
#define MBOX_CS_CP932 0x13a40000u /* Shift_JIS */
#define MBOX_CS_CP936 0x13a80000u /* GB 2312, GBK */
#define MBOX_CS_CP949 0x13b50000u /* KS C 5601 */
#define MBOX_CS_CP950 0x13b60000u /* Big5 */
#define MBOX_CS_CP866 0x13620100u
#define MBOX_CS_ROMAN8 0x201a0100u
#define MBOX_CS_JIS_ASCII 0x10000100u /* ESC ( B within ISO-2022-JP */
#define MBOX_CS_JIS_ROMAN 0xa0102u    /* ESC ( J within ISO-2022-JP */

/* ---- Host I/O ---------------------------------------------------------- */

enum {
    MBOX_SEEK_SET = 0,
    MBOX_SEEK_CUR = 1,
    MBOX_SEEK_END = 2,
    MBOX_IO_QUERY_64BIT = 24 /* getInfo: 0 = seek64/tell64 may be used */
};

/* Host utility option that gives the reader's buffer size in kilobytes. */
#define MBOX_OPTION_BUFFER_KB 112u

/* ---- Captured header lines ---------------------------------------------- */

/* The Subject, From and Date lines and the separator line of a message are
 * kept, unfolded, up to this many bytes; the rest of such a line is passed
 * over, and the row shows the kept text.  The filter's memory therefore does
 * not follow the longest header line of a mailbox. */
#define MBOX_CAPTURED_LINE_MAX 65536u

/* ---- Extraction -------------------------------------------------------- */

/* VwDoSpecial holds a line of at most this many bytes (its zero byte
 * included) whole in the instance's line buffer and writes it with one
 * write call; a longer line reaches the writer in pieces, each of at most
 * this many bytes less one, and the line buffer does not grow beyond it.
 * Progress is still reported once per whole line. */
#define MBOX_EXTRACT_LINE_MAX 65536u

/* ---- Information IDs (VwGetInfo) --------------------------------------- */

enum {
    MBOX_INFO_FIRST = 1,
    MBOX_INFO_FILE_TYPE = 7, /* answers 1817 */
    MBOX_INFO_BUILD_DATE = 8, /* 12 bytes: "Mmm dd yyyy" and NUL */
    MBOX_INFO_BUILD_TIME = 9, /* 9 bytes: "hh:mm:ss" and NUL */
    MBOX_INFO_LAST = 13
};

#ifdef __cplusplus
}
#endif

#endif
