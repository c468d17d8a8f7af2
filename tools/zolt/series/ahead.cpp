#include "series/ahead.h"

#include <cstring>

namespace zolt::host {

bool worthAThread() { return platform::usableProcessors() > 1; }

namespace {

// Formatter i formats every n-th block, from the i-th.
template <class Formatter>
std::vector<Formatter> formatters(const Scan& scan, const Values& values) {
  const std::size_t count = platform::usableProcessors() > 2 ? 2 : 1;
  std::vector<Formatter> formatters(count, Formatter{CellFormatter(scan, values)});
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t k = 0; k < i; ++k) formatters[i].cells.skip();
  return formatters;
}

}  // namespace

FormattedAhead::FormattedAhead(const Scan& scan, const Values& values)
    : formatters_(formatters<Formatter>(scan, values)), ring_(formatters_.size(), [this](std::size_t i, CellBlock& block) {
        CellFormatter& formatter = formatters_[i].cells;
        formatter.next(block);
        for (std::size_t k = 1; k < formatters_.size(); ++k) formatter.skip();
        return true;
      }) {}

ReadAhead::ReadAhead(RecordReader& reader, ReadDate date)
    : reading_{reader, std::move(date), {}, false},
      // Records of many MiB each stay within a few of the longest a
      // record may be, not the ring's count of them.
      ring_(
          1, [this](std::size_t, Batch& batch) { return fill(batch); },
          [](const Batch& batch) { return batch.bytes.size(); }, RecordReader::maxRecord) {}

bool ReadAhead::fill(Batch& batch) {
  if (reading_.ended) return false;
  if (batch.entries.size() < batchRecords) batch.entries.resize(batchRecords);
  batch.records = batch.fieldsUsed = 0;
  batch.error = nullptr;
  std::size_t used = 0;
  // Every other batch's dates are read here, the rest by the pass: the
  // dates are about a third of this thread's work, and the two threads
  // then take about as long.
  const bool dates = reading_.date && reading_.batches++ % 2 == 0;
  try {
    while (batch.records < batchRecords && used < batchBytes) {
      if (!reading_.reader.next(reading_.record)) {
        reading_.ended = true;
        break;
      }
      const Record& r = reading_.record;
      const std::size_t size = r.text.size();
      if (batch.bytes.size() < used + size + 64) batch.bytes.resize(std::max(2 * batch.bytes.size(), used + size + 64 + batchBytes));
      std::memcpy(batch.bytes.data() + used, r.text.data(), size);
      // Member by member: an Entry built whole and copied stalls on store
      // forwarding.
      Batch::Entry& e = batch.entries[batch.records++];
      e.line = r.line;
      e.text = static_cast<std::uint32_t>(used);
      e.size = static_cast<std::uint32_t>(size);
      e.fieldCount = static_cast<std::uint32_t>(r.fieldCount);
      e.ending = static_cast<std::uint8_t>(r.ending.size());
      e.blank = r.blank;
      e.date = dates && !r.blank ? reading_.date(r) : DateRead{};
      if (batch.fields.size() < batch.fieldsUsed + r.fieldCount) batch.fields.resize(2 * (batch.fieldsUsed + r.fieldCount));
      for (std::size_t k = 0; k < r.fieldCount; ++k) {
        const Record::Field& from = r.fields[k];
        Batch::Field& f = batch.fields[batch.fieldsUsed++];
        f.begin = static_cast<std::uint32_t>(from.begin);
        f.end = static_cast<std::uint32_t>(from.end);
        // The reader stores `quoted` alone for a plain field: a load of
        // both flags at once would wait for that store to retire.
        f.quoted = from.quoted;
        f.simple = from.quoted && from.simple;
      }
      used += size;
    }
  } catch (...) {
    batch.error = std::current_exception();
    reading_.ended = true;
  }
  return batch.records > 0 || batch.error;
}

bool ReadAhead::next(Record& record, const DateRead*& date) {
  Taking& t = taking_;
  while (t.batch == nullptr || t.at == t.batch->records) {
    if (t.batch != nullptr && t.batch->error) std::rethrow_exception(t.batch->error);
    // The buffer of a batch that held a long record goes back.
    if (t.batch != nullptr && t.batch->bytes.size() > kept) std::vector<char>().swap(t.batch->bytes);
    t.batch = ring_.next();
    t.at = t.field = 0;
    if (t.batch == nullptr) return false;
  }
  const Batch::Entry& e = t.batch->entries[t.at++];
  static constexpr std::string_view endings[] = {"", "\n", "\r\n"};
  record.text = std::string_view(t.batch->bytes.data() + e.text, e.size);
  record.ending = endings[e.ending];
  record.line = e.line;
  record.blank = e.blank;
  record.fieldCount = e.fieldCount;
  date = e.date.format != DateFormat::unknown ? &e.date : nullptr;
  if (record.fields.size() < e.fieldCount) record.fields.resize(e.fieldCount);
  for (std::size_t k = 0; k < e.fieldCount; ++k) {
    const Batch::Field& from = t.batch->fields[t.field++];
    Record::Field& to = record.fields[k];
    to.begin = from.begin;
    to.end = from.end;
    to.quoted = from.quoted;
    to.simple = from.simple;
  }
  return true;
}

}  // namespace zolt::host
