// What 'list' does with each row between the filter and the writer: reads
// its date (from the row's text, or from the whole separator line when the
// row carries only its first 24 bytes), its size and further fields when
// asked (--size, --field, --header), applies the selection, counts, and
// either passes the row on at once or keeps it for --sort and --grep.
//
// What is easy to get wrong: only --sort and --grep keep rows (a plain
// listing stays bounded in memory); --size holds each row back until the
// next one arrives, since a message ends where the next separator line
// begins; the sort is stable, so equal keys keep mailbox order.
#ifndef MBOXHOST_LISTROWS_H
#define MBOXHOST_LISTROWS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mail/checks.h"
#include "jobs/options.h"
#include "formats/list_writers.h"
#include "mail/header_fields.h"

namespace host {

// Fills row.hasTime and time from row.date; peek (may be null) gives the
// separator line when the date text is its first 24 bytes cut short.
void ReadRowDate(MessageRow *row, MailboxPeek *peek);

class ListRows {
public:
    // writer: null with --count.  fields: the reader of --field's headers
    // and then --header's, in that order (null when neither is given);
    // mailboxSize: where the last message ends; warn: a note about a
    // message (fields that could not be decoded).
    ListRows(const Options &options, ListWriter *writer, MailboxPeek *peek, HeaderFieldReader *fields = nullptr,
             int64_t mailboxSize = 0, std::function<void(const std::string &)> warn = nullptr);
    void Row(const MessageRow &row);
    // A row whose date is read and whose missing fields are marked already
    // (a listing kept in an index, jobs/index.h): its message's separator
    // line is not read again for them.
    void PreparedRow(const MessageRow &row);
    // The row held back for its size, handed on (after the scan, before Finish).
    void EndRows();
    // With --grep, whether message n matches (extracted through the matcher).
    using Grep = std::function<bool(uint64_t number)>;
    // Writes the kept rows in order (with --sort), those grep takes (with --grep).
    void Finish(const Grep &grep = nullptr);
    uint64_t Selected() const { return selected_; }

private:
    void Hand(const MessageRow &given, bool prepared);
    void Take(MessageRow &row);
    const Options &options_;
    ListWriter *writer_;
    MailboxPeek *peek_;
    HeaderFieldReader *fields_;
    int64_t mailboxSize_;
    std::function<void(const std::string &)> warn_;
    uint64_t selected_ = 0;
    std::vector<MessageRow> kept_;
    MessageRow row_;
    bool prepared_ = false;  // row_ came with its date read (PreparedRow)
    bool holding_ = false;  // row_ waits for the next row's start (--size)
    std::vector<std::string> values_;
    std::vector<bool> found_;
};

}  // namespace host

#endif
