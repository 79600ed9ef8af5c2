#include "jobs/listrows.h"

#include <algorithm>

#include "mail/dates.h"
#include "mail/missing.h"
#include "mail/subject_key.h"

namespace host {

namespace {

// The filter hands a separator line's date as its first 24 bytes.
constexpr size_t kSeparatorDateBytes = 24;

std::string Folded(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

void ReadRowDate(MessageRow *row, MailboxPeek *peek) {
    int64_t t = 0;
    bool ok = false;
    // A date of 24 bytes may be a separator line's, cut there: its zone or
    // the end of its year ("Mon Jan 12 10:30 MET 2009", "... 2008 +0200")
    // may lie beyond.  The whole line decides, when it is the one the row
    // was taken from.
    if (peek != nullptr && row->date.size() == kSeparatorDateBytes && row->offset > 0) {
        std::string full = SeparatorDateBefore(*peek, row->offset);
        if (full.size() > kSeparatorDateBytes && full.compare(0, kSeparatorDateBytes, row->date) == 0)
            ok = dates::Parse(full, &t);
    }
    if (!ok) ok = dates::Parse(row->date, &t);
    row->hasTime = ok;
    row->time = ok ? t : 0;
}

ListRows::ListRows(const Options &options, ListWriter *writer, MailboxPeek *peek, HeaderFieldReader *fields,
                   int64_t mailboxSize, std::function<void(const std::string &)> warn)
    : options_(options), writer_(writer), peek_(peek), fields_(fields), mailboxSize_(mailboxSize),
      warn_(std::move(warn)) {}

namespace {

// From a message's start to end (the next separator line's start).
uint64_t SizeOf(const MessageRow &row, int64_t end) {
    return row.offset >= 0 && end > row.offset ? static_cast<uint64_t>(end - row.offset) : 0;
}

}  // namespace

void ListRows::Row(const MessageRow &given) { Hand(given, false); }

void ListRows::PreparedRow(const MessageRow &given) { Hand(given, true); }

void ListRows::Hand(const MessageRow &given, bool prepared) {
    if (options_.size) {
        // The row held back ends where this one's separator line begins.
        if (holding_) {
            row_.size = SizeOf(row_, given.offset >= 0 && peek_ != nullptr ? SeparatorStartBefore(*peek_, given.offset)
                                                                           : -1);
            holding_ = false;
            Take(row_);
        }
        row_ = given;
        prepared_ = prepared;
        holding_ = true;
        return;
    }
    // A copy into the row kept from row to row: its strings keep their room.
    row_ = given;
    prepared_ = prepared;
    Take(row_);
}

void ListRows::EndRows() {
    if (!holding_) return;
    holding_ = false;
    row_.size = SizeOf(row_, mailboxSize_);
    Take(row_);
}

void ListRows::Take(MessageRow &row) {
    if (!prepared_) {
        ReadRowDate(&row, peek_);
        // Only JSON shows a missing field otherwise than as "None".
        if (writer_ != nullptr && options_.format == Options::Format::Json) MarkMissingFields(&row, peek_);
    }
    if (!options_.chosen.Selects(row.sender, row.subject, row.hasTime, row.time)) return;
    if (fields_ != nullptr) {
        std::string why;
        if (!fields_->Read(row.offset, &values_, &found_, &why) && warn_)
            warn_("the further fields of message " + std::to_string(row.number) + " " + why);
        size_t shown = options_.fields.size();
        for (size_t i = 0; i < options_.chosen.HeaderNames().size(); ++i)
            if (!options_.chosen.SelectsHeader(i, found_[shown + i], values_[shown + i])) return;
        row.fields.assign(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(shown));
        row.fieldFound.assign(found_.begin(), found_.begin() + static_cast<std::ptrdiff_t>(shown));
    }
    bool grep = !options_.grep.empty();
    if (!grep) ++selected_;
    if (writer_ == nullptr && !grep) return;
    if (options_.sort != Options::Sort::None || grep) {
        kept_.push_back(row);
        return;
    }
    writer_->Row(row);
}

void ListRows::Finish(const Grep &grep) {
    EndRows();
    if (grep && !options_.grep.empty()) {
        size_t k = 0;
        for (size_t i = 0; i < kept_.size(); ++i)
            if (grep(kept_[i].number)) {
                if (k != i) kept_[k] = std::move(kept_[i]);
                ++k;
            }
        kept_.resize(k);
        selected_ += k;
    }
    if (writer_ == nullptr || kept_.empty()) {
        kept_.clear();
        return;
    }
    switch (options_.sort) {
        case Options::Sort::Date:
            // Messages without a date go last.
            std::stable_sort(kept_.begin(), kept_.end(), [](const MessageRow &a, const MessageRow &b) {
                if (a.hasTime != b.hasTime) return a.hasTime;
                return a.hasTime && a.time < b.time;
            });
            break;
        case Options::Sort::From:
        case Options::Sort::Subject: {
            bool bySender = options_.sort == Options::Sort::From;
            std::vector<std::pair<std::string, size_t>> keys;
            keys.reserve(kept_.size());
            for (size_t i = 0; i < kept_.size(); ++i)
                keys.emplace_back(Folded(bySender ? kept_[i].sender : WithoutReplyPrefixes(kept_[i].subject)), i);
            std::stable_sort(keys.begin(), keys.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            std::vector<MessageRow> sorted;
            sorted.reserve(kept_.size());
            for (const auto &k : keys) sorted.push_back(std::move(kept_[k.second]));
            kept_.swap(sorted);
            break;
        }
        case Options::Sort::None: break;
    }
    for (const MessageRow &row : kept_) writer_->Row(row);
    kept_.clear();
}

}  // namespace host
