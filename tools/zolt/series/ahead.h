// Work done ahead on a thread of its own while the caller's thread goes
// on: the first pass' records read and split, and the second pass' cells
// formatted, a block at a time.
#ifndef ZOLT_TOOLS_SERIES_AHEAD_H
#define ZOLT_TOOLS_SERIES_AHEAD_H

#include "platform/platform.h"
#include "reader/records.h"
#include "series/scan.h"
#include "series/write.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zolt::host {

// A ring of blocks, filled on threads of their own (filler i of n fills
// blocks i, i + n, i + 2n ...) and taken in order by next(). A filler
// waits while the ring is full, or while the blocks filled and not yet
// taken weigh more than a budget (their bytes, say); it then sleeps until
// the taker has gone half way round, or taken half the weight. The taker
// waits for half the ring, or all that will come, or a filler that
// waits: neither side wakes once per block.
template <class Block>
class Ahead {
 public:
  // fill(i, block): filler i fills its next block, or returns false when
  // there is none (nor any after it). What it throws, next() throws after
  // the blocks before. weigh(block): its weight, once filled (none: 0).
  Ahead(std::size_t fillers, std::function<bool(std::size_t, Block&)> fill,
        std::function<std::size_t(const Block&)> weigh = {}, std::size_t budget = 0)
      : fill_(std::move(fill)),
        weigh_(std::move(weigh)),
        budget_(budget),
        blocks_(std::make_unique<Block[]>(ring)),
        waiting_(fillers, none) {
    for (std::size_t i = 0; i < fillers; ++i) threads_.push_back(platform::startThread([this, i, fillers] { run(i, fillers); }));
  }
  // Stops the threads, wherever they are: the taker may stop at a refusal.
  ~Ahead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    emptied_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // The next block, valid until the next call; null after the last.
  Block* next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holding_) {
      holding_ = false;
      weight_ -= weights_[taken_ % ring];
      ++taken_;
      // A filler sleeps until the taker is half way round to it. It is
      // woken with the lock let go, so that it does not wake to wait for it.
      bool wake = false;
      for (std::size_t& block : waiting_)
        if (block != none && !full(block, ring / 2 + 1, budget_ / 2)) block = none, wake = true;
      if (wake) {
        lock.unlock();
        emptied_.notify_all();
        lock.lock();
      }
    }
    while (!takerMayGo()) {
      takerWaits_ = true;
      filled_.wait(lock);
    }
    if (taken_ == end_) {
      if (error_) std::rethrow_exception(error_);
      return nullptr;
    }
    holding_ = true;
    return &blocks_[taken_ % ring];
  }

 private:
  static constexpr std::size_t ring = 16;

  bool ready(std::size_t block) const { return made_[block % ring] == block + 1; }
  bool takerMayGo() const {
    if (taken_ == end_) return true;
    if (!ready(taken_)) return false;
    std::size_t run = 0;
    while (run < ring && ready(taken_ + run)) ++run;
    return run >= ring / 2 || taken_ + run >= end_ || fillersWait_ > 0;
  }
  // Whether the filler of `block` waits: the block is `room` or more ahead
  // of the taker, or more than `weight` is filled and not taken.
  bool full(std::size_t block, std::size_t room, std::size_t weight) const {
    return block - taken_ >= room || (budget_ > 0 && weight_ > weight);
  }

  void run(std::size_t first, std::size_t step) {
    for (std::size_t block = first;; block += step) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stop_ && full(block, ring, budget_)) {
          // The taker goes on without waiting for half the ring.
          ++fillersWait_;
          if (takerWaits_) {
            takerWaits_ = false;
            lock.unlock();
            filled_.notify_one();
            lock.lock();
          }
          while (!stop_ && full(block, ring / 2 + 1, budget_ / 2)) {
            waiting_[first] = block;
            emptied_.wait(lock);
          }
          waiting_[first] = none;
          --fillersWait_;
        }
        if (stop_ || block >= end_) return;
      }
      // The taker does not look at a block until it is counted as made.
      Block& filled = blocks_[block % ring];
      std::exception_ptr error;
      bool more = false;
      try {
        more = fill_(first, filled);
      } catch (...) {
        error = std::current_exception();
      }
      const std::size_t weight = more && weigh_ ? weigh_(filled) : 0;
      bool wake = false;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (more) {
          made_[block % ring] = block + 1;
          weights_[block % ring] = weight;
          weight_ += weight;
        } else if (block < end_) {
          end_ = block;
          error_ = error;
        }
        if (takerWaits_ && takerMayGo()) takerWaits_ = false, wake = true;
      }
      if (wake) filled_.notify_one();
      if (!more) return;
    }
  }

  const std::function<bool(std::size_t, Block&)> fill_;
  const std::function<std::size_t(const Block&)> weigh_;
  const std::size_t budget_;
  const std::unique_ptr<Block[]> blocks_;
  std::mutex mutex_;
  std::condition_variable filled_, emptied_;
  std::size_t made_[ring] = {};     // block + 1 of the block filled in each slot
  std::size_t weights_[ring] = {};  // and its weight
  std::size_t weight_ = 0;          // of the blocks filled and not taken
  std::size_t taken_ = 0;           // blocks the taker is done with
  std::size_t end_ = static_cast<std::size_t>(-1);  // the first block that does not come
  std::size_t fillersWait_ = 0;
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> waiting_;  // the block each filler sleeps before, or none
  bool holding_ = false;  // the taker holds block taken_
  bool takerWaits_ = false, stop_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

// Worth a thread of its own: a second processor to run it on.
bool worthAThread();

// The second pass' cells, formatted ahead of the rows, by two threads
// where there are processors for them: the writer copies a row in about
// the time one thread formats two cells.
class FormattedAhead : public CellBlocks {
 public:
  // Worth it for more than a few blocks' bars.
  static bool worthwhile(const Scan& scan) { return scan.rows > 4 * CellBlock::bars && worthAThread(); }

  FormattedAhead(const Scan& scan, const Values& values);
  const CellBlock& next() override { return *ring_.next(); }

 private:
  // One a thread, each on cache lines of its own.
  struct alignas(128) Formatter {
    CellFormatter cells;
  };
  std::vector<Formatter> formatters_;
  Ahead<CellBlock> ring_;
};

// The first pass' records below the header, read ahead of the pass: a
// copy of some hundreds at a time.
class ReadAhead : public RecordsAhead {
 public:
  ReadAhead(RecordReader& reader, ReadDate date);
  bool next(Record& record, const DateRead*& date) override;

 private:
  // Kept small: each byte of a batch goes from one core's cache to the
  // other's.
  struct Batch {
    struct Entry {
      std::size_t line;
      DateRead date;
      std::uint32_t text, size;  // in bytes
      std::uint32_t fieldCount;
      std::uint8_t ending;  // its size: "", "\n" or "\r\n"
      bool blank;
    };
    struct Field {
      std::uint32_t begin, end;
      bool quoted, simple;
    };
    std::vector<char> bytes;  // the texts, one after another, and 64 bytes after the last
    std::vector<Entry> entries;
    std::vector<Field> fields;
    std::size_t records = 0, fieldsUsed = 0;
    std::exception_ptr error;  // what the reader threw after these
  };
  bool fill(Batch& batch);

  // A batch ends at this many records, or at the record that reaches this
  // many bytes.
  static constexpr std::size_t batchRecords = 2048, batchBytes = std::size_t{64} << 10;
  // The largest buffer a batch keeps for the next.
  static constexpr std::size_t kept = std::size_t{1} << 20;
  // The reading thread's, and the taking thread's, each on cache lines
  // of its own: a line both write goes back and forth between them.
  struct alignas(128) Reading {
    RecordReader& reader;
    ReadDate date;
    Record record;
    bool ended = false;
    std::size_t batches = 0;
  } reading_;
  struct alignas(128) Taking {
    Batch* batch = nullptr;
    std::size_t at = 0, field = 0;  // the next record and field of the batch
  } taking_;
  Ahead<Batch> ring_;  // one filler: the reader's records come in order
};

}  // namespace zolt::host

#endif
