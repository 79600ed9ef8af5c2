// What 'list' does with each row between the filter and the writer: reads
// its date (from the row's text, or from the whole separator line when the
// row carries only its first 24 bytes), applies the selection, counts, and
// either passes the row on at once or keeps it for --sort.
//
// What is easy to get wrong: only --sort keeps rows (a plain listing stays
// bounded in memory); the sort is stable, so equal keys keep mailbox order.
#ifndef MBOXHOST_LISTROWS_H
#define MBOXHOST_LISTROWS_H

#include <cstdint>
#include <vector>

#include "checks.h"
#include "cli.h"
#include "listing.h"

namespace host {

// Fills row.hasTime and time from row.date; peek (may be null) gives the
// separator line when the date text is its first 24 bytes cut short.
void ReadRowDate(MessageRow *row, MailboxPeek *peek);

class ListRows {
public:
    // writer: null with --count.
    ListRows(const Options &options, ListWriter *writer, MailboxPeek *peek);
    void Row(const MessageRow &row);
    // A row whose date is read and whose missing fields are marked already
    // (a listing kept in an index, index.h): the mailbox is not read.
    void PreparedRow(const MessageRow &row);
    // Writes the kept rows in order (with --sort).
    void Finish();
    uint64_t Selected() const { return selected_; }

private:
    void Take(const MessageRow &row);
    const Options &options_;
    ListWriter *writer_;
    MailboxPeek *peek_;
    uint64_t selected_ = 0;
    std::vector<MessageRow> kept_;
    MessageRow row_;
};

}  // namespace host

#endif
