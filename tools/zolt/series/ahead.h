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
// blocks i, i + n, i + 2n ...) and taken in order by next(). Either side
// that finds the ring full or its next block not there sleeps until the
// other has gone half way round, so that neither wakes once per block.
template <class Block>
class Ahead {
 public:
  // fill(i, block): filler i fills its next block, or returns false when
  // there is none (nor any after it). What it throws, next() throws after
  // the blocks before.
  Ahead(std::size_t fillers, std::function<bool(std::size_t, Block&)> fill)
      : fill_(std::move(fill)), blocks_(std::make_unique<Block[]>(ring)) {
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
      ++taken_;
      if (fillersWait_ > 0) emptied_.notify_all();
    }
    // Half the ring ready, or all that will come.
    while (!(ready(taken_) && (readyRun() >= ring / 2 || taken_ + readyRun() >= end_)) && taken_ != end_) {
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
  std::size_t readyRun() const {
    std::size_t run = 0;
    while (run < ring && ready(taken_ + run)) ++run;
    return run;
  }

  void run(std::size_t first, std::size_t step) {
    for (std::size_t block = first;; block += step) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Sleeps until the taker is half way round to this block's slot.
        if (!stop_ && block - taken_ >= ring) {
          ++fillersWait_;
          while (!stop_ && block - taken_ > ring / 2) emptied_.wait(lock);
          --fillersWait_;
        }
        if (stop_ || block >= end_) return;
      }
      // The taker does not look at a block until it is counted as made.
      std::exception_ptr error;
      bool more = false;
      try {
        more = fill_(first, blocks_[block % ring]);
      } catch (...) {
        error = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (more) {
          made_[block % ring] = block + 1;
        } else if (block < end_) {
          end_ = block;
          error_ = error;
        }
        if (takerWaits_ && (taken_ == end_ || (ready(taken_) && (readyRun() >= ring / 2 || taken_ + readyRun() >= end_)))) {
          takerWaits_ = false;
          filled_.notify_one();
        }
      }
      if (!more) return;
    }
  }

  const std::function<bool(std::size_t, Block&)> fill_;
  const std::unique_ptr<Block[]> blocks_;
  std::mutex mutex_;
  std::condition_variable filled_, emptied_;
  std::size_t made_[ring] = {};  // block + 1 of the block filled in each slot
  std::size_t taken_ = 0;        // blocks the taker is done with
  std::size_t end_ = static_cast<std::size_t>(-1);  // the first block that does not come
  std::size_t fillersWait_ = 0;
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
  std::vector<CellFormatter> formatters_;  // one a thread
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

  // The reading thread's, and the taking thread's, each on cache lines
  // of its own: a line both write goes back and forth between them.
  struct alignas(128) Reading {
    RecordReader& reader;
    ReadDate date;
    Record record;
    bool ended = false;
  } reading_;
  struct alignas(128) Taking {
    Batch* batch = nullptr;
    std::size_t at = 0, field = 0;  // the next record and field of the batch
  } taking_;
  Ahead<Batch> ring_;  // one filler: the reader's records come in order
};

}  // namespace zolt::host

#endif
