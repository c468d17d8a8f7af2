// Where the command writes: standard output, a device, a pipe or FIFO
// written as it is, a socket connected to, or a regular file replaced
// whole, only once all of it is written and on disk.
#ifndef ZOLT_TOOLS_OUTPUT_TARGET_H
#define ZOLT_TOOLS_OUTPUT_TARGET_H

#include "output/sink.h"

#include <memory>
#include <string>

namespace zolt::host {

class Output {
 public:
  // "-" is standard output. A regular file (or a symlink to one, or a new
  // name) gets a temporary file beside it now, so that a folder it cannot
  // write is found out before any work; anything else is opened when
  // first written to. Throws HostError.
  explicit Output(const std::string& path);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool toStandardOutput() const { return kind_ == Kind::standardOutput; }
  Sink& sink();
  // Flushes; a temporary file is synced, renamed over the target and its
  // folder synced. Until then the target keeps what it had. A file with
  // other hard links is instead rewritten in place from the complete,
  // synced temporary file, with signals held off, so that every name
  // keeps seeing the same file; should that fail, the message names the
  // temporary file, which is kept.
  void commit();

  // Removes every temporary file not yet committed when a signal ends the
  // program.
  static void installSignalHandlers();

 private:
  enum class Kind { standardOutput, direct, replace };
  class FileSink;
  void open();
  void replaceTarget();
  void rewriteInPlace();
  [[noreturn]] void failInPlace(const std::string& what, int otherFd);

  std::string path_;    // as given, for messages
  std::string target_;  // the file that is written or replaced, links followed
  Kind kind_ = Kind::standardOutput;
  int fd_ = -1;
  int slot_ = -1;  // of the temporary file, in the list the signal handler removes
  std::string temporary_;
  std::unique_ptr<FileSink> sink_;
  bool committed_ = false;
  bool inPlace_ = false;  // the target has other hard links
  bool socket_ = false;
};

}  // namespace zolt::host

#endif
