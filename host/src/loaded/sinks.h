// What the host makes of the output routine calls.
//
// RowBuilder turns them into the rows of the message list: the characters
// between routine 49 (field begin, with its tag) and routine 50 (field end)
// form the field's text, under the set last selected with routine 90 or
// the set of each routine 129 run; routine 9 carries the message's start
// offset; routine 5 with 5 ends the row.  Rows are numbered from 0 in the
// order they arrive, which is the message number extraction takes.
//
// Subjects and senders lose the spaces and tabs at either end (the filter
// passes on what follows "Subject:" and one blank, so "Subject:   x" would
// otherwise list, sort and match as "  x"); what the filter sent is not
// changed, only what the rows show.  The date stays as it came.
//
// Tracer writes every call as one line, for integrators.
#ifndef MBOXHOST_SINKS_H
#define MBOXHOST_SINKS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "loaded/host_charsets.h"
#include "loaded/loaded_filter.h"

namespace host {

struct MessageRow {
    uint64_t number = 0;
    int64_t offset = -1;  // -1: the row carried no position mark
    // UTF-8; subject and sender without blanks at either end.
    std::string subject, sender, date;
    // The subject or sender "None" stands for a missing field, not for the
    // header's text (see missing.h); set only for the JSON listing.
    bool subjectMissing = false, senderMissing = false;
    // The date read (see dates.h), in seconds since 1970 UTC; the writers
    // format it where they show it.
    bool hasTime = false;
    int64_t time = 0;
    // Only for 'list --size': the message's bytes in the mailbox, from its
    // start to the next separator line (or the mailbox's end).
    uint64_t size = 0;
    // Only for 'list --field': each named header's decoded text, in the
    // order given; fieldFound[i] false when the message has no such header.
    std::vector<std::string> fields;
    std::vector<bool> fieldFound;
};

class RowBuilder : public OutputSink {
public:
    // The row handed stays as it is until the builder hands the row after
    // the next (two rows in turn), so a handler may keep it in place; it
    // may change it (nothing of it is read back).
    using RowHandler = std::function<void(MessageRow &)>;
    explicit RowBuilder(RowHandler handler);
    uint32_t OnCall(const OutputCall &call) override;

private:
    enum { kSubject, kSender, kDate, kFields };
    RowHandler handler_;
    // The set routine 90 last selected and the open field are in chars.
    charset::FieldText texts_[kFields];
    int64_t offset_ = -1;
    uint64_t next_ = 0;
    MessageRow rows_[2];
    unsigned turn_ = 0;
};

// text without the spaces and tabs at its start and end.
std::string WithoutOuterBlanks(std::string text);
void TrimOuterBlanks(std::string *text);

// Offset of a position mark: the high word, then the low word.
int64_t MarkOffset(const uint32_t *mark);

class Tracer : public OutputSink {
public:
    using LineHandler = std::function<void(const std::string &)>;
    explicit Tracer(LineHandler out) : out_(std::move(out)) {}
    uint32_t OnCall(const OutputCall &call) override;
    // The line for one call (without its line end).
    std::string Format(const OutputCall &call);
    // The user1 value every call must carry (the document's).
    void ExpectUser1(uintptr_t user1) { expectedUser1_ = user1; }

private:
    LineHandler out_;
    uint32_t charSet_ = MBOX_CS_DEFAULT;
    uintptr_t expectedUser1_ = 0;
};

}  // namespace host

#endif
