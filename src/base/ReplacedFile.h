// Outputs replaced whole: a file is written under a temporary and put in
// place of its target only once complete, so that a failed, stopped or
// killed run leaves the target as it was, and runs at once leave one whole
// file (the last to finish). Shared by Ostrel's report and the tools.
//
// The temporary is unnamed where the file system allows it (O_TMPFILE in the
// target's directory, linked in by Commit): a SIGKILL then leaves nothing.
// Elsewhere it is "<target>.tmp.<pid>", removed by Discard, by
// RemoveTemporaries and, when the process is stopped by SIGINT, SIGTERM,
// SIGHUP or SIGPIPE (where they are not ignored), before it ends.
//
// A symbolic link keeps pointing where it did: its target is replaced (made,
// for a dangling link). A character device or a FIFO is written directly.
// The new file has the replaced file's mode, or the mode fopen would give.
#pragma once

#include <string>
#include <vector>

class ReplacedFile {
 public:
  enum class Temporary { kUnnamedWherePossible, kNamed };
  // Why Open failed: the target exists and is not a regular file, a device
  // or a FIFO; it cannot be written (or opened, written directly); the
  // temporary cannot be made (error() is errno).
  enum class Fault { kNone, kNotRegular, kOpen, kCreate };

  ReplacedFile() = default;
  ~ReplacedFile() { Discard(); }
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // False on failure, with fault() and error(). From the first Open on,
  // SIGXFSZ is ignored: a write past the file-size limit fails with EFBIG
  // instead of ending the process.
  bool Open(const std::string& path, Temporary how = Temporary::kUnnamedWherePossible);
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool direct() const { return direct_; }
  bool unnamed() const { return unnamed_; }
  Fault fault() const { return fault_; }
  int error() const { return error_; }
  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }
  // "<target>.tmp.<pid>": the named temporary, or the name an unnamed one
  // takes for the moment between its link and its rename.
  const std::string& temporaryName() const { return temp_; }

  // Closes the file and puts it in place of its target. False with errno
  // set when that fails; the target then stays as it was and no temporary
  // is left.
  bool Commit();
  // Closes and drops the file unless committed; the target stays as it was.
  void Discard();

 private:
  bool Fail(Fault fault, int error);
  bool OpenNamed(unsigned mode);

  std::string path_;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;  // the registered name of the temporary, or -1
  bool direct_ = false;
  bool unnamed_ = false;
  Fault fault_ = Fault::kNone;
  int error_ = 0;
};

// The file that writing to path replaces: path itself, or the target of the
// symbolic link it names.
std::string ReplacedTarget(const std::string& path);

// Removes every named temporary of the process's open ReplacedFiles, for a
// run that ends at once (async-signal-safe).
void RemoveTemporaries();

// Whether two paths, or a descriptor and a path, name one file: the same
// device and inode, after symbolic links. False when either is missing.
bool SameFile(const std::string& a, const std::string& b);
bool SameFile(int fd, const std::string& path);
// Whether writing to a and to b would replace one file: SameFile, or one
// file still to be made, spelled two ways.
bool SameOutput(const std::string& a, const std::string& b);
// The first of inputs that output is (SameFile), or null; never a character
// device, which loses nothing when written.
const std::string* InputAt(const std::string& output, const std::vector<std::string>& inputs);
const std::string* InputAt(int fd, const std::vector<std::string>& inputs);
