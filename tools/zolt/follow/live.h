// The command as a live filter: the rows of a pipe, a FIFO, a terminal or
// a file followed as it grows are written as soon as their values are
// known, each value the one the whole input gives (the same bytes as the
// two passes write), computed one bar at a time through zolt_stream.h.
#ifndef ZOLT_TOOLS_FOLLOW_LIVE_H
#define ZOLT_TOOLS_FOLLOW_LIVE_H

#include "output/sink.h"
#include "reader/options.h"
#include "reader/source.h"
#include "series/compute.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zolt::host {

struct Scan;

struct LiveInput {
  int fd = -1;             // read from where it is; not closed here
  std::string source;      // its name, for messages
  bool follow = false;     // --follow: a regular file is waited on as it grows, and newest first is refused
  bool regular = false;    // the descriptor is a regular file
  CsvOptions csv;
  std::string symbol;      // --symbol, refused without a series column as the passes refuse it
  // Called once every row is out, with what the first pass found (the
  // series and their bars), for the notes the passes give.
  std::function<void(const Scan&)> ended;
};

// What the two passes are left to write when the rows cannot come out as
// they are read: the whole input, and the output already written.
struct LiveRest {
  std::unique_ptr<ByteSource> input;  // from its start
  std::size_t written = 0;            // bytes already written
  std::uint64_t hash = 0;             // their hash (liveHash)
};

// Reads `input` and writes its rows to `out`, each flushed before the
// next read waits. Returns true when done; false with `rest` set when the
// passes are to write the rest: the input ended before its first rows
// settled how to read it, or a series runs newest first (without
// --follow; with it, that is refused). Throws HostError for input it
// refuses, after writing every row before the one refused. Rows that
// mostly repeat dates (RepeatedDatesError) are refused before anything is
// written when the rows that came at the start show it, else at the first
// row at which the rows so far do.
bool runLive(const LiveInput& input, Sink& out, ZoltFunction zolt, LiveRest& rest);

// The hash of the bytes written, continued from `hash` (0 to start).
std::uint64_t liveHash(std::uint64_t hash, const char* data, std::size_t size);

// Passes on to `target` what is written after its first rest.written
// bytes, which must be the ones already written live: finish() throws
// HostError when they are not.
class SkippingSink : public Sink {
 public:
  SkippingSink(Sink& target, const LiveRest& rest) : target_(target), skip_(rest.written), expected_(rest.hash) {}
  void finish();

 protected:
  void drain(const char* data, std::size_t size) override;

 private:
  [[noreturn]] static void fault();
  Sink& target_;
  std::size_t skip_;
  std::uint64_t expected_, hash_ = 0;
};

}  // namespace zolt::host

#endif
