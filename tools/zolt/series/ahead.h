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

// A ring of blocks, filled in order by `fill` on a thread of its own and
// taken in order by next(). Either side that finds the ring full or empty
// sleeps until the other has gone half way round, so that neither wakes
// once per block.
template <class Block>
class Ahead {
 public:
  // fill(block): fills the next block, or returns false when there is
  // none. What it throws, next() throws after the blocks before.
  explicit Ahead(std::function<bool(Block&)> fill)
      : fill_(std::move(fill)), blocks_(std::make_unique<Block[]>(ring)) {
    thread_ = platform::startThread([this] { run(); });
  }
  // Stops the thread, wherever it is: the caller may stop at a refusal.
  ~Ahead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    emptied_.notify_one();
    thread_.join();
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // The next block, valid until the next call; null after the last.
  Block* next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holding_) {
      holding_ = false;
      ++taken_;
      if (fillerWaits_ && made_ - taken_ <= ring / 2) {
        fillerWaits_ = false;
        emptied_.notify_one();
      }
    }
    while (made_ == taken_ && !ended_) {
      takerWaits_ = true;
      filled_.wait(lock);
    }
    if (made_ == taken_) {
      if (error_) std::rethrow_exception(error_);
      return nullptr;
    }
    holding_ = true;
    return &blocks_[taken_ % ring];
  }

 private:
  static constexpr std::size_t ring = 16;

  void run() {
    for (bool more = true; more;) {
      std::size_t slot = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_ && made_ - taken_ == ring) {
          fillerWaits_ = true;
          emptied_.wait(lock);
        }
        if (stop_) return;
        slot = made_ % ring;
      }
      // The taker does not look at a block until it is counted as made.
      std::exception_ptr error;
      try {
        more = fill_(blocks_[slot]);
      } catch (...) {
        error = std::current_exception();
        more = false;
      }
      bool wake = false;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (more) ++made_;
        else ended_ = true, error_ = error;
        if (takerWaits_ && (made_ - taken_ >= ring / 2 || ended_)) {
          takerWaits_ = false;
          wake = true;
        }
      }
      if (wake) filled_.notify_one();
    }
  }

  const std::function<bool(Block&)> fill_;
  const std::unique_ptr<Block[]> blocks_;
  std::mutex mutex_;
  std::condition_variable filled_, emptied_;
  std::size_t made_ = 0;   // blocks filled
  std::size_t taken_ = 0;  // blocks the taker is done with
  bool holding_ = false;   // the taker holds block taken_
  bool takerWaits_ = false, fillerWaits_ = false, stop_ = false, ended_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

// Worth a thread of its own: a second processor to run it on.
bool worthAThread();

// The second pass' cells, formatted ahead of the rows.
class FormattedAhead : public CellBlocks {
 public:
  // Worth it for more than a few blocks' bars.
  static bool worthwhile(const Scan& scan) { return scan.rows > 4 * CellBlock::bars && worthAThread(); }

  FormattedAhead(const Scan& scan, const Values& values);
  const CellBlock& next() override { return *ring_.next(); }

 private:
  CellFormatter formatter_;
  Ahead<CellBlock> ring_;
};

// The first pass' records below the header, read ahead of the pass: a
// copy of some hundreds at a time.
class ReadAhead : public Records {
 public:
  explicit ReadAhead(RecordReader& reader);
  bool next(Record& record) override;

 private:
  // Kept small: each byte of a batch goes from one core's cache to the
  // other's.
  struct Batch {
    struct Entry {
      std::size_t line;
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
    Record record;
    bool ended = false;
  } reading_;
  struct alignas(128) Taking {
    Batch* batch = nullptr;
    std::size_t at = 0, field = 0;  // the next record and field of the batch
  } taking_;
  Ahead<Batch> ring_;
};

}  // namespace zolt::host

#endif
