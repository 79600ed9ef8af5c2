#include "listrows.h"

#include <algorithm>

#include "dates.h"
#include "missing.h"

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

ListRows::ListRows(const Options &options, ListWriter *writer, MailboxPeek *peek)
    : options_(options), writer_(writer), peek_(peek) {}

void ListRows::Row(const MessageRow &given) {
    // A copy into the row kept from row to row: its strings keep their room.
    MessageRow &row = row_;
    row = given;
    ReadRowDate(&row, peek_);
    // Only JSON shows a missing field otherwise than as "None".
    if (writer_ != nullptr && options_.format == Options::Format::Json) MarkMissingFields(&row, peek_);
    Take(row);
}

void ListRows::PreparedRow(const MessageRow &given) {
    row_ = given;
    Take(row_);
}

void ListRows::Take(const MessageRow &row) {
    if (!options_.chosen.Selects(row.sender, row.subject, row.hasTime, row.time)) return;
    ++selected_;
    if (writer_ == nullptr) return;
    if (options_.sort != Options::Sort::None) {
        kept_.push_back(row);
        return;
    }
    writer_->Row(row);
}

void ListRows::Finish() {
    if (writer_ == nullptr || kept_.empty()) return;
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
                keys.emplace_back(Folded(bySender ? kept_[i].sender : kept_[i].subject), i);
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
