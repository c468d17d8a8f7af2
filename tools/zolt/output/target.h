// Where the command writes: standard output, a device, a pipe or FIFO
// written as it is, a socket connected to, or a regular file replaced
// whole, only once all of it is written and on disk.
#ifndef ZOLT_TOOLS_OUTPUT_TARGET_H
#define ZOLT_TOOLS_OUTPUT_TARGET_H

#include "output/sink.h"
#include "platform/platform.h"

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
  // Whether the target is a regular file replaced whole by commit(): what
  // is written before then is not seen there.
  bool replacesFile() const { return kind_ == Kind::replace; }
  // Whether this output would write the file `other` names (standard
  // output included, when it is one): a regular file that already exists
  // by its device and file number, links followed; a new one by its full
  // path. Devices, pipes and sockets may be written twice.
  bool sameFile(const Output& other) const;
  bool sameFile(const platform::FileId& file) const;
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
  // From now on, where the system can, a temporary file has no name until
  // it is complete (Linux's O_TMPFILE), so that not even SIGKILL leaves
  // one behind; otherwise, and until this is called, it is named at once.
  static void useUnnamedTemporaries();

 private:
  enum class Kind { standardOutput, direct, replace };
  class FileSink;
  void open();
  void replaceTarget();
  void rewriteInPlace();
  void reserveInPlace(int target);
  bool nameTemporary();
  [[noreturn]] void failInPlace(const std::string& what, int otherFd);

  std::string path_;    // as given, for messages
  std::string target_;  // the file that is written or replaced, links followed
  Kind kind_ = Kind::standardOutput;
  int fd_ = -1;
  int slot_ = -1;  // of the temporary file, in the list the signal handler removes
  std::string temporary_;  // its name; empty while an unnamed file has none
  std::string base_;        // the start of its name, for an unnamed file
  bool unnamed_ = false;   // made without a name, given one only to replace the target
  platform::FileId id_;    // of the file written, where it exists
  std::string newPath_;    // a regular file that does not exist yet: its full path
  std::unique_ptr<FileSink> sink_;
  bool committed_ = false;
  bool inPlace_ = false;  // the target has other hard links
  bool socket_ = false;
};

}  // namespace zolt::host

#endif
