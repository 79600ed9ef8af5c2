// mboxhost_selection into a Selection, and its two entry points.
#include "selection.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace host::lib {

namespace {

// A field counts as present only when struct_size covers its last byte, so one cut in half is
// treated as missing. The member pointer serves only to deduce the field's size: an 8-byte field
// at offset 16 needs a struct_size of at least 24.
template <typename Field>
bool Reaches(const mboxhost_selection &record, const Field mboxhost_selection::*field, size_t offset) {
    (void)field;
    return record.struct_size >= offset + sizeof(Field);
}

}  // namespace

// Resets the result first, so a null record leaves the default Selection. Otherwise the fields are
// gathered into SelectionOptions, where a missing or null one keeps its default, and
// Selection::Build judges them all together.
bool BuildSelection(const mboxhost_selection *record, Selection *selection, std::string *error) {
    *selection = Selection();
    if (record == nullptr) return true;
    // No other length test comes before utc is read below.
    if (record->struct_size < offsetof(mboxhost_selection, from)) {
        *error = "the selection record is too short (struct_size " + std::to_string(record->struct_size) + ")";
        return false;
    }
    SelectionOptions options;
    options.utc = record->utc != 0;
    auto text = [&](const char *const mboxhost_selection::*field, size_t offset, std::string *out) {
        if (Reaches(*record, field, offset) && record->*field != nullptr) *out = record->*field;
    };
    text(&mboxhost_selection::from, offsetof(mboxhost_selection, from), &options.from);
    text(&mboxhost_selection::subject, offsetof(mboxhost_selection, subject), &options.subject);
    text(&mboxhost_selection::since, offsetof(mboxhost_selection, since), &options.since);
    text(&mboxhost_selection::until, offsetof(mboxhost_selection, until), &options.until);
    // The list has no count: it is read up to its closing null pointer, which the caller must
    // supply.
    if (Reaches(*record, &mboxhost_selection::headers, offsetof(mboxhost_selection, headers)) &&
        record->headers != nullptr)
        for (const char *const *h = record->headers; *h != nullptr; ++h) options.headers.push_back(*h);
    return Selection::Build(options, selection, error);
}

// Both flags get their defaults before anything can fail. The matcher is filled only when the
// record asks for grep, so callers must look at *grep before using it.
bool BuildScanChoice(const mboxhost_selection *record, Selection *selection, bool *grep, TextMatcher *matcher,
                     int *sort, std::string *error) {
    *grep = false;
    *sort = MBOXHOST_SORT_NONE;
    if (!BuildSelection(record, selection, error)) return false;
    if (record == nullptr) return true;
    // A null grep means no text search, while an empty string is refused as a mistake.
    if (Reaches(*record, &mboxhost_selection::grep, offsetof(mboxhost_selection, grep)) && record->grep != nullptr) {
        if (*record->grep == '\0') {
            *error = "grep is empty";
            return false;
        }
        if (!TextMatcher::Build(record->grep, matcher, error)) return false;
        *grep = true;
    }
    // A record that ends before sort keeps MBOXHOST_SORT_NONE.
    if (record->struct_size >= offsetof(mboxhost_selection, sort) + sizeof record->sort) {
        if (record->sort < MBOXHOST_SORT_NONE || record->sort > MBOXHOST_SORT_SUBJECT) {
            *error = "sort takes MBOXHOST_SORT_NONE, _DATE, _FROM or _SUBJECT, not " + std::to_string(record->sort);
            return false;
        }
        *sort = record->sort;
    }
    return true;
}

}  // namespace host::lib

extern "C" {

MBOXHOST_API(void) mboxhost_selection_init(mboxhost_selection *selection) {
    if (selection == nullptr) return;
    // Zeroing comes first, since it would wipe struct_size; the null pointers it leaves read as
    // fields not given.
    std::memset(selection, 0, sizeof *selection);
    selection->struct_size = sizeof *selection;
}

// A dry run of BuildScanChoice whose results are thrown away. The catch blocks keep C++ exceptions
// from crossing into the C caller, and a null selection passes.
MBOXHOST_API(int) mboxhost_selection_check(const mboxhost_selection *selection, char *message, size_t size) {
    std::string error;
    int status = MBOXHOST_OK;
    try {
        host::Selection built;
        host::TextMatcher matcher;
        bool grep = false;
        int sort = 0;
        if (!host::lib::BuildScanChoice(selection, &built, &grep, &matcher, &sort, &error)) status = MBOXHOST_ERR_ARGUMENT;
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        status = MBOXHOST_ERR_MEMORY;
    } catch (...) {
        error = "the selection could not be read";
        status = MBOXHOST_ERR_ARGUMENT;
    }
    if (message != nullptr && size > 0) {
        // One byte is kept for the terminator: a 20-byte error in a buffer of 8 is cut to 7 bytes.
        size_t n = error.size() < size - 1 ? error.size() : size - 1;
        std::memcpy(message, error.data(), n);
        message[n] = '\0';
    }
    return status;
}

}  // extern "C"
