/*
 * Guesses from a file's first 4096 bytes whether it is a text dataset: anything but a regular,
 * non-empty file is turned down, then the binary check runs, and last the first data line is
 * examined.
 */
#include "data/TextHint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>

#include "data/DatasetInput.h"

namespace dataset {

namespace {

// The bytes seen, up to the end of the first line that holds data.
bool ReadsAsText(const unsigned char* head, std::size_t size) {
  bool lineStart = true;
  bool metadata = false;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = head[i];
    if (c == '\n') {
      lineStart = true;
      metadata = false;
      continue;
    }
    // Tested before the metadata skip, so a control byte inside a comment line also rules out
    // text.
    if (c < 0x20 && c != '\t' && c != '\r') return false;
    if (metadata) continue;
    if (lineStart && (c == '@' || c == '#')) {
      metadata = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    // The first byte of data on its line decides.
    return std::isdigit(c) != 0 || c == '-';
  }
  // No data line began within the bytes seen, so metadata alone does not count as text.
  return false;
}

}  // namespace

bool LooksLikeTextDataset(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; fstat then rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  unsigned char head[4096];
  unsigned char tail[8] = {0};
  bool text = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    // A file under 8 bytes leaves tail all zero.
    const bool tailRead = st.st_size < 8 || ::pread(fd, tail, 8, st.st_size - 8) == 8;
    text = got > 0 && tailRead && !LooksBinary(head, static_cast<std::size_t>(got), st.st_size, tail) &&
           ReadsAsText(head, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace dataset
