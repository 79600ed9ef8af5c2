/*
 * Reads chosen headers of one message by growing a window over its start, cutting out each
 * header's raw text and building an in-memory mailbox with one message per non-blank header. A
 * second Document scans that mailbox, and the subject of each row it reports becomes a field's
 * value. Rows are matched to names purely by order. Read reuses block_ and raw_ as working
 * buffers, so calls on one reader must not overlap.
 */
#include "mail/header_fields.h"

#include "mail/header_block.h"
#include "loaded/memory_input.h"
#include "loaded/sinks.h"

namespace host {

namespace {

// How much of a message's start is read for its further fields.
constexpr size_t kHeaderLook = 64 * 1024;
// With the factor of 4 in Read, the looks are 64 KiB, 256 KiB and 1 MiB; a longer block is
// searched only in its first 1 MiB.
constexpr size_t kHeaderLookMax = 1024 * 1024;
constexpr size_t kSeparatorLook = 4096;
constexpr size_t kSeparatorLookMax = 1024 * 1024;

const char kDecodeSeparator[] = "From decode@mboxhost Thu Jan  1 00:00:00 1970\n";

}  // namespace

HeaderFieldReader::HeaderFieldReader(const Filter &filter, MailboxPeek &peek, std::vector<std::string> names)
    : filter_(filter), peek_(peek), names_(std::move(names)) {}

bool ValidHeaderName(const std::string &name) {
    return !name.empty() && name.find_first_of(": \t\r\n") == std::string::npos;
}

bool HeaderFieldReader::Read(int64_t offset, std::vector<std::string> *values, std::vector<bool> *found,
                             std::string *warning) {
    size_t n = names_.size();
    values->assign(n, std::string());
    found->assign(n, false);
    if (n == 0 || offset < 0) return true;
    // The header block, read until its end is within the bytes.
    for (size_t want = kHeaderLook;; want *= 4) {
        block_.assign(want, '\0');
        size_t got = peek_.ReadAt(offset, &block_[0], want);
        block_.resize(got);
        // A short read means the input ended. A mix of line ends missed here only costs a larger
        // read.
        bool ended = got < want || block_.find("\n\n") != std::string::npos ||
                     block_.find("\r\n\r\n") != std::string::npos || block_.find("\r\r") != std::string::npos;
        if (ended || want >= kHeaderLookMax) break;
    }
    std::vector<bool> present;
    FindHeaders(block_, names_, &raw_, &present);
    // One message per field that has text, each its header as a Subject line.
    std::string mailbox;
    std::vector<size_t> order;
    for (size_t i = 0; i < n; ++i) {
        if (!present[i]) continue;
        if (BlankValue(raw_[i])) {
            (*found)[i] = true;
            continue;
        }
        const std::string &v = raw_[i];
        mailbox += kDecodeSeparator;
        mailbox += "Subject:";
        // The filter takes the byte after the colon for the blank there.
        if (v[0] != ' ' && v[0] != '\t') mailbox += ' ';
        mailbox += v;
        char last = mailbox.back();
        if (last != '\n' && last != '\r') mailbox += '\n', last = '\n';
        // After a lone CR an LF would merge into one CR LF and leave no empty line, so a second CR
        // is added.
        mailbox += last == '\r' ? '\r' : '\n';  // the empty line
        order.push_back(i);
    }
    if (order.empty()) return true;
    // Row k belongs to names_[order[k]]: with three names and the second absent, order is {0, 2}
    // and row 1 fills values[2].
    size_t next = 0;
    RowBuilder rows([&](const MessageRow &r) {
        if (next < order.size()) (*values)[order[next++]] = r.subject;
    });
    MemoryInput memory(mailbox);
    Document decoder(filter_, memory.io, rows);
    std::string why;
    if (!decoder.Open(&why)) {
        *warning = "could not be decoded: " + why;
        for (size_t i : order) (*values)[i].clear();
        return false;
    }
    decoder.Scan();
    for (size_t k = 0; k < next; ++k) (*found)[order[k]] = true;
    if (next != order.size()) {
        *warning = "were not all decoded";
        return false;
    }
    return true;
}

int64_t SeparatorStartBefore(MailboxPeek &peek, int64_t offset) {
    if (offset <= 0) return offset;
    for (size_t want : {kSeparatorLook, kSeparatorLookMax}) {
        int64_t from = offset > static_cast<int64_t>(want) ? offset - static_cast<int64_t>(want) : 0;
        std::string bytes(static_cast<size_t>(offset - from), '\0');
        if (peek.ReadAt(from, &bytes[0], bytes.size()) != bytes.size()) return -1;
        int64_t at = SeparatorStartIn(bytes, from);
        // Once the look reaches offset 0, a longer one could add nothing, so -1 is final.
        if (at >= 0 || from == 0) return at;
    }
    return -1;
}

}  // namespace host
