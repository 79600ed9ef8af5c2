// A host that meets the filter as a real one does: it loads the built
// library file at run time (LoadLibraryA / GetProcAddress on Windows,
// dlopen / dlsym elsewhere), fills its 36-slot entry table with VwGetRtns
// and drives the test host's Session through the table's routines.  This
// program is linked with the test host and GoogleTest only, never with the
// filter's objects, so every call below crosses the library boundary with
// the calling convention and the exported names of the product.
//
// The library is the one beside this program (MBOX_LIBRARY_FILE_NAME), or
// the file that MBOX_FILTER_LIBRARY names.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "mboxfilter/mboxfilter.h"
#include "test_host.h"

#if defined(_WIN32) && !defined(_WIN64)
// The product computes doubles in SSE2 registers (true double precision),
// not in the x87 unit's extended precision.
#if !defined(__SSE2_MATH__)
#error "the 32-bit build must be compiled with -msse2 -mfpmath=sse"
#endif
static_assert(FLT_EVAL_METHOD == 0, "doubles are evaluated in double precision");
static_assert(sizeof(void *) == 4, "the win32 build is 32-bit");
#endif

namespace {

// ---- the library file -------------------------------------------------------

class LoadedLibrary {
public:
    static const LoadedLibrary &Get() {
        static const LoadedLibrary library;
        return library;
    }

    bool loaded() const { return handle_ != nullptr; }
    bool wasLoadedBefore() const { return loadedBefore_; }
    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }

    void *Symbol(const char *name) const {
        if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        return dlsym(handle_, name);
#endif
    }

    template <typename F>
    F Function(const char *name) const {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    LoadedLibrary() {
        const char *env = std::getenv("MBOX_FILTER_LIBRARY");
        path_ = env != nullptr && *env != '\0' ? std::string(env) : ProgramDirectory() + MBOX_LIBRARY_FILE_NAME;
#if defined(_WIN32)
        loadedBefore_ = GetModuleHandleA(MBOX_LIBRARY_FILE_NAME) != nullptr;
        // The library's own imports (hostutil.dll) are looked for beside it.
        handle_ = LoadLibraryExA(path_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (handle_ == nullptr) error_ = "LoadLibraryExA failed with error " + std::to_string(GetLastError());
#else
        void *already = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
        loadedBefore_ = already != nullptr;
        if (already != nullptr) dlclose(already);
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) error_ = dlerror();
#endif
    }
    // Kept loaded until the process ends: sessions may outlive any test.

    static std::string ProgramDirectory() {
#if defined(_WIN32)
        char buffer[MAX_PATH + 1];
        DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
        std::string self(buffer, n);
        size_t cut = self.find_last_of("\\/");
#else
        char buffer[4096];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        std::string self(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        size_t cut = self.find_last_of('/');
#endif
        return cut == std::string::npos ? std::string() : self.substr(0, cut + 1);
    }

    void *handle_ = nullptr;
    bool loadedBefore_ = false;
    std::string path_, error_;
};

#define REQUIRE_LIBRARY()                                                                    \
    const LoadedLibrary &lib = LoadedLibrary::Get();                                        \
    ASSERT_TRUE(lib.loaded()) << "cannot load " << lib.path() << ": " << lib.error()

// Every exported name of the interface.
const char *const kExports[] = {
    "VwGetRtns",     "VwAllocProc",  "VwFreeProc",          "VwLocalUp",           "VwLocalDown",
    "VwSetUser",     "VwSetSoRtn",   "VwStreamOpen",        "VwStreamSection",     "VwStreamRead",
    "VwStreamTell",  "VwStreamSeek", "VwStreamClose",       "VwGetData",           "VwSetData",
    "VwGetInfo",     "VwDoSpecial",  "SODummy",             "VwGetSectionDataFunc", "VwSetSectionDataFunc",
    "VwStreamReadRecord", "AllocateMBOXBuffer", "FreeMBOXBuffer",
};

// Positions 0 to 14 of the entry table, by exported name.
const char *const kTableNames[] = {
    "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell", "VwStreamSeek",
    "VwGetInfo",    "VwGetData",       "VwSetData",    "VwLocalUp",    "VwLocalDown",
    "VwAllocProc",  "VwFreeProc",      "VwSetUser",    "VwSetSoRtn",   "VwStreamClose",
};

void *const kUntouched = reinterpret_cast<void *>(static_cast<uintptr_t>(0x5A5A5A5Au));

std::vector<void *> TableFor(uint16_t version) {
    std::vector<void *> table(MBOX_ENTRY_TABLE_SIZE, kUntouched);
    auto getRtns = LoadedLibrary::Get().Function<decltype(&VwGetRtns)>("VwGetRtns");
    if (getRtns != nullptr) getRtns(table.data(), version);
    return table;
}

template <typename F>
F At(const std::vector<void *> &table, int position) {
    return reinterpret_cast<F>(table[position]);
}

// The entry points as a host takes them from its table (version 0x1E).
// Every member is given: FilterApi's defaults name the linked filter, which
// this program does not have.
testhost::FilterApi ApiFromTable() {
    const std::vector<void *> t = TableFor(MBOX_VERSION_NULL_23_33);
    static_assert(sizeof(testhost::FilterApi) == 17 * sizeof(void (*)()),
                  "FilterApi grew: give the new member its routine here");
    return testhost::FilterApi{
        LoadedLibrary::Get().Function<decltype(&VwGetRtns)>("VwGetRtns"),
        At<decltype(&VwAllocProc)>(t, MBOX_ENTRY_ALLOC_PROC),
        At<decltype(&VwFreeProc)>(t, MBOX_ENTRY_FREE_PROC),
        At<decltype(&VwLocalUp)>(t, MBOX_ENTRY_LOCAL_UP),
        At<decltype(&VwLocalDown)>(t, MBOX_ENTRY_LOCAL_DOWN),
        At<decltype(&VwSetUser)>(t, MBOX_ENTRY_SET_USER),
        At<decltype(&VwSetSoRtn)>(t, MBOX_ENTRY_SET_SO_RTN),
        At<decltype(&VwStreamOpen)>(t, MBOX_ENTRY_STREAM_OPEN),
        At<decltype(&VwStreamSection)>(t, MBOX_ENTRY_STREAM_SECTION),
        At<decltype(&VwStreamRead)>(t, MBOX_ENTRY_STREAM_READ),
        At<decltype(&VwStreamTell)>(t, MBOX_ENTRY_STREAM_TELL),
        At<decltype(&VwStreamSeek)>(t, MBOX_ENTRY_STREAM_SEEK),
        At<decltype(&VwStreamClose)>(t, MBOX_ENTRY_STREAM_CLOSE),
        At<decltype(&VwGetData)>(t, MBOX_ENTRY_GET_DATA),
        At<decltype(&VwSetData)>(t, MBOX_ENTRY_SET_DATA),
        At<decltype(&VwGetInfo)>(t, MBOX_ENTRY_GET_INFO),
        At<decltype(&VwDoSpecial)>(t, MBOX_ENTRY_DO_SPECIAL),
    };
}

// A small mailbox: two messages, the second without From and Date headers.
const char kSmallMailbox[] =
    "From alice@example.com Mon Jan  1 10:00:00 2024\n"
    "Subject: Hello\n"
    "From: Alice <alice@example.com>\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
    "\n"
    "First body line.\n"
    ">From the quoted line.\n"
    "\n"
    "From bob@example.com Tue Jan  2 11:30:00 2024\n"
    "Subject: Second\n"
    "\n"
    "Second body.\n";

// ---- the library file itself ------------------------------------------------

TEST(LoadedLibrary, LoadsAtRunTimeOnly) {
    REQUIRE_LIBRARY();
    // Had the filter been linked into this program, it would have been
    // loaded before the program asked for it.
    EXPECT_FALSE(lib.wasLoadedBefore()) << lib.path() << " was already loaded";
}

TEST(LoadedLibrary, BringsItsHostUtilityLibrary) {
    REQUIRE_LIBRARY();
    // Loading the filter loaded the host utility library it needs.
#if defined(_WIN32)
    EXPECT_NE(GetModuleHandleA("hostutil.dll"), nullptr);
#else
    void *hostutil = dlopen("libhostutil.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(hostutil, nullptr) << "libhostutil.so was not loaded with the filter";
    if (hostutil != nullptr) dlclose(hostutil);
#endif
}

TEST(LoadedLibrary, EveryInterfaceNameResolves) {
    REQUIRE_LIBRARY();
    for (const char *name : kExports) EXPECT_NE(lib.Symbol(name), nullptr) << name;
    // Decorated names are not the interface's.
    EXPECT_EQ(lib.Symbol("_VwStreamOpen"), nullptr);
    EXPECT_EQ(lib.Symbol("VwStreamOpen@20"), nullptr);
}

TEST(LoadedLibrary, AliasesAreSODummy) {
    REQUIRE_LIBRARY();
    void *dummy = lib.Symbol("SODummy");
    ASSERT_NE(dummy, nullptr);
    for (const char *alias : {"VwGetSectionDataFunc", "VwSetSectionDataFunc", "VwStreamReadRecord"}) {
        EXPECT_EQ(lib.Symbol(alias), dummy) << alias;
        // The caller removes the arguments: any argument list is accepted,
        // and the answer is 0 whatever routine type the caller had in mind.
        using Routine5 = uint32_t(MBOX_CALL *)(uint32_t, uint32_t, uintptr_t, uintptr_t);
        EXPECT_EQ(lib.Function<Routine5>(alias)(5, 0, 1, 2), 0u) << alias;
    }
    EXPECT_EQ(lib.Function<uint32_t(MBOX_CALL *)(void)>("SODummy")(), 0u);
}

// ---- the entry table --------------------------------------------------------

TEST(LoadedLibrary, EntryTableHoldsTheExportedRoutines) {
    REQUIRE_LIBRARY();
    for (uint16_t version : {uint16_t{1}, uint16_t{0x13}, uint16_t{0x17}, uint16_t{0x1E}}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::vector<void *> t = TableFor(version);
        for (int i = 0; i <= MBOX_ENTRY_STREAM_CLOSE; ++i)
            EXPECT_EQ(t[i], lib.Symbol(kTableNames[i])) << "position " << i << " " << kTableNames[i];
        EXPECT_EQ(t[15], nullptr);
        EXPECT_EQ(t[16], nullptr);
        EXPECT_EQ(t[MBOX_ENTRY_DUMMY], lib.Symbol("SODummy"));
        EXPECT_EQ(t[MBOX_ENTRY_DO_SPECIAL],
                  version >= MBOX_VERSION_DO_SPECIAL ? lib.Symbol("VwDoSpecial") : kUntouched);
        for (int i = 19; i <= 22; ++i)
            EXPECT_EQ(t[i], version >= MBOX_VERSION_NULL_19_22 ? nullptr : kUntouched) << "position " << i;
        for (int i = 23; i <= 33; ++i)
            EXPECT_EQ(t[i], version >= MBOX_VERSION_NULL_23_33 ? nullptr : kUntouched) << "position " << i;
        EXPECT_EQ(t[34], nullptr);
        EXPECT_EQ(t[35], nullptr);
    }
}

TEST(LoadedLibrary, VersionZeroOnlyClearsTheLastTwo) {
    REQUIRE_LIBRARY();
    const std::vector<void *> t = TableFor(0);
    for (int i = 0; i < 34; ++i) EXPECT_EQ(t[i], kUntouched) << "position " << i;
    EXPECT_EQ(t[34], nullptr);
    EXPECT_EQ(t[35], nullptr);
}

// ---- routines a host calls without an instance ------------------------------

TEST(LoadedLibrary, InformationValues) {
    REQUIRE_LIBRARY();
    auto getInfo = ApiFromTable().getInfo;
    ASSERT_NE(getInfo, nullptr);

    struct Word16 {
        uint16_t id, answer;
    };
    for (Word16 c : {Word16{1, 16}, Word16{2, 0x80}, Word16{3, 0x108}, Word16{4, 0x190}, Word16{5, 0x1B8},
                     Word16{6, 1}, Word16{7, 1817}, Word16{10, 16}, Word16{11, 0}}) {
        uint8_t area[8];
        std::memset(area, 0xEE, sizeof area);
        EXPECT_EQ(getInfo(area, c.id), 1u) << c.id;
        uint16_t value;
        std::memcpy(&value, area, sizeof value);
        EXPECT_EQ(value, c.answer) << c.id;
        EXPECT_EQ(area[2], 0xEE) << "ID " << c.id << " writes two bytes";
    }

    uint8_t area[16];
    std::memset(area, 0xEE, sizeof area);
    EXPECT_EQ(getInfo(area, 12), 1u);
    uint32_t value;
    std::memcpy(&value, area, sizeof value);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(area[4], 0xEE);

    std::memset(area, 0xEE, sizeof area);
    EXPECT_EQ(getInfo(area, 8), 1u);  // "Mmm dd yyyy"
    EXPECT_EQ(area[11], 0);
    EXPECT_EQ(area[12], 0xEE);
    EXPECT_EQ(area[3], ' ');
    EXPECT_EQ(area[6], ' ');

    std::memset(area, 0xEE, sizeof area);
    EXPECT_EQ(getInfo(area, 9), 1u);  // "hh:mm:ss"
    EXPECT_EQ(area[2], ':');
    EXPECT_EQ(area[5], ':');
    EXPECT_EQ(area[8], 0);
    EXPECT_EQ(area[9], 0xEE);

    for (uint16_t id : {uint16_t{0}, uint16_t{14}, uint16_t{0xFFFF}}) {
        std::memset(area, 0xEE, sizeof area);
        EXPECT_EQ(getInfo(area, id), 0u) << id;
        for (uint8_t b : area) EXPECT_EQ(b, 0xEE) << id;
    }
}

TEST(LoadedLibrary, BufferRoutines) {
    REQUIRE_LIBRARY();
    auto allocate = lib.Function<decltype(&AllocateMBOXBuffer)>("AllocateMBOXBuffer");
    auto release = lib.Function<decltype(&FreeMBOXBuffer)>("FreeMBOXBuffer");
    ASSERT_NE(allocate, nullptr);
    ASSERT_NE(release, nullptr);

    MBOXBuffer buffer;
    std::memset(&buffer, 0, sizeof buffer);
    ASSERT_EQ(allocate(&buffer, 256), 1u);
    ASSERT_NE(buffer.block, nullptr);
    EXPECT_EQ(static_cast<void *>(buffer.data), buffer.block);
    EXPECT_EQ(buffer.capacity, 256u);
    EXPECT_EQ(buffer.length, 0u);

    for (int i = 0; i < 256; ++i) buffer.data[i] = static_cast<uint8_t>(i);
    buffer.length = 200;
    ASSERT_EQ(allocate(&buffer, 512), 1u);
    EXPECT_EQ(static_cast<void *>(buffer.data), buffer.block);
    EXPECT_EQ(buffer.capacity, 512u);
    EXPECT_EQ(buffer.length, 200u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(buffer.data[i], static_cast<uint8_t>(i)) << i;

    release(&buffer);
    EXPECT_EQ(buffer.block, nullptr);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.length, 0u);
    release(&buffer);  // an empty record stays empty
    EXPECT_EQ(buffer.block, nullptr);
}

// ---- an instance through the calling order ----------------------------------

TEST(LoadedLibrary, CallingOrderReachesTheEndOfTheDocument) {
    REQUIRE_LIBRARY();
    testhost::OrphanFaults().clear();
    testhost::Session s(kSmallMailbox, ApiFromTable());
    ASSERT_TRUE(s.Up());
    ASSERT_NE(s.proc, nullptr);
    ASSERT_NE(s.handle, nullptr);
    EXPECT_EQ(s.Open(), 0);

    uint8_t save[16];
    std::memset(save, 0xEE, sizeof save);
    s.api.getData(save, s.proc);
    for (uint8_t b : save) EXPECT_EQ(b, 0) << "save data right after VwStreamOpen";

    EXPECT_EQ(s.Section(), 0);
    // Every row is answered with 0: the whole mailbox goes in one call.
    EXPECT_EQ(s.ReadAll(), 1);
    ASSERT_TRUE(s.endSeen());

    long ends = 0;
    for (const testhost::OutputCall &c : s.out.calls)
        if (c.id == MBOX_RTN_END && !c.args.empty() && c.args[0] == MBOX_END_DOCUMENT) {
            ++ends;
            EXPECT_EQ(c.args, (std::vector<uint32_t>{MBOX_END_DOCUMENT, 0}));
        }
    EXPECT_EQ(ends, 1);
    ASSERT_FALSE(s.out.calls.empty());
    EXPECT_EQ(s.out.calls.back().id, MBOX_RTN_END) << "the end of the document comes last";
    EXPECT_TRUE(s.out.faults.empty()) << testing::PrintToString(s.out.faults);
    EXPECT_TRUE(testhost::OrphanFaults().empty()) << testing::PrintToString(testhost::OrphanFaults());

    EXPECT_EQ(s.api.streamTell(s.handle, s.proc), 0);
    EXPECT_EQ(s.api.streamSeek(s.handle, s.proc), 0);
    s.Close();

    // A closed instance opens again.
    EXPECT_EQ(s.Open(), 0);
    EXPECT_EQ(s.Section(), 0);
    s.Close();
    s.Down();
    EXPECT_EQ(s.proc, nullptr);
    EXPECT_EQ(s.handle, nullptr);
}

TEST(LoadedLibrary, TwoInstancesSideBySide) {
    REQUIRE_LIBRARY();
    testhost::Session a(kSmallMailbox, ApiFromTable());
    testhost::Session b("", ApiFromTable());
    ASSERT_TRUE(a.Up());
    ASSERT_TRUE(b.Up());
    EXPECT_NE(a.proc, b.proc);
    EXPECT_EQ(a.Open(), 0);
    EXPECT_EQ(b.Open(), 0);
    EXPECT_EQ(a.Section(), 0);
    EXPECT_EQ(b.Section(), 0);
    b.ReadAll();
    a.ReadAll();
    EXPECT_TRUE(a.endSeen());
    EXPECT_TRUE(b.endSeen());
    EXPECT_TRUE(a.out.faults.empty());
    EXPECT_TRUE(b.out.faults.empty());
}

// ---- the rows of a small mailbox --------------------------------------------
//
// What the loaded library lists: the subject follows "Subject: ", the
// sender follows "From: " or is the separator line's sender word, the date
// follows "Date: " or is the separator line's date text, and each row's mark
// carries the offset after its separator line.

struct ExpectedRow {
    const char *subject, *sender, *date;
    int64_t start;
};

const ExpectedRow kSmallMailboxRows[] = {
    {"Hello", "Alice <alice@example.com>", "Mon, 1 Jan 2024 10:00:00 +0000", 48},
    {"Second", "bob@example.com", "Tue Jan  2 11:30:00 2024", 220},
};

TEST(LoadedLibrary, RowsOfASmallMailbox) {
    REQUIRE_LIBRARY();
    // The offsets above are those of the bytes after each separator line.
    const std::string mailbox = kSmallMailbox;
    ASSERT_EQ(mailbox.find("Subject: Hello"), static_cast<size_t>(kSmallMailboxRows[0].start));
    ASSERT_EQ(mailbox.find("Subject: Second"), static_cast<size_t>(kSmallMailboxRows[1].start));

    testhost::Session s(mailbox, ApiFromTable());
    ASSERT_TRUE(s.List());
    const std::vector<testhost::Row> rows = s.out.Rows();
    ASSERT_EQ(rows.size(), sizeof kSmallMailboxRows / sizeof kSmallMailboxRows[0]);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(rows[i].subject, testhost::Chars(kSmallMailboxRows[i].subject));
        EXPECT_EQ(rows[i].sender, testhost::Chars(kSmallMailboxRows[i].sender));
        EXPECT_EQ(rows[i].date, testhost::Chars(kSmallMailboxRows[i].date));
        EXPECT_EQ(rows[i].start, kSmallMailboxRows[i].start);
        EXPECT_EQ(rows[i].firstField, 3 * i);
    }
    EXPECT_TRUE(s.out.faults.empty());
}

}  // namespace
