/*
 * Holds the process-wide state of a run and the one output file that is written under a temporary.
 * OpenReplacement makes that file and a stream on a duplicate of its descriptor,
 * TakeReplacementStream hands the stream over, and CommitReplacement or DiscardReplacement ends
 * the file. The stream has to be taken and closed before the commit, which does not flush it.
 * ResetRunState drops an uncommitted file and puts the globals back to their values at program
 * load.
 */
#include "base/Global.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "base/ReplacedFile.h"

FILE* gpErrFile = nullptr;
FILE* gpStatusFile = nullptr;
FILE* gpResultFile = nullptr;
std::string typeMatch;

int gN_ITEMS = 0;
double gSUP = 0;
int gMaxPatternItems = 0;
int gMAX_PAT_LEN = 30;
int* gnArrLargeCount = nullptr;
int n_proj_db = 0;
std::int64_t n_total_mem = 0;
std::int64_t n_max_mem = 0;

int nbPatterns = 0;
int nbItemsWithoutOpposed = 0;
double timeDisplay = 0;
double timeMeasure = 0;

namespace {

// The report's file: opened early, committed at the end of a run.
ReplacedFile gReplacement;
FILE* gReplacementStream = nullptr;

}  // namespace

void ResetRunState() {
  // Null once the stream has been taken, so a stream the caller owns is not closed here a second
  // time.
  if (gReplacementStream) std::fclose(gReplacementStream);
  gReplacementStream = nullptr;
  gReplacement.Discard();
  if (gpErrFile) {
    std::fclose(gpErrFile);
    gpErrFile = nullptr;
  }
  // Forgotten without being closed, unlike gpErrFile: standard output outlives the run.
  gpStatusFile = nullptr;
  gpResultFile = nullptr;
  typeMatch.clear();

  FreeLargeCounts();
  gN_ITEMS = 0;
  gSUP = 0;
  gMaxPatternItems = 0;
  gMAX_PAT_LEN = 30;
  n_proj_db = 0;
  n_total_mem = 0;
  n_max_mem = 0;

  nbPatterns = 0;
  nbItemsWithoutOpposed = 0;
  timeDisplay = 0;
  timeMeasure = 0;

}

void FreeLargeCounts() {
  std::free(gnArrLargeCount);
  gnArrLargeCount = nullptr;
}

static Status CannotReplace(const char* path) {
  return Status::Format(StatusCode::kIo, "Fail to open file %s with mode w\n", path);
}

Status OpenReplacement(const char* path, const std::vector<std::string>& inputs) {
  if (gReplacementStream) std::fclose(gReplacementStream);
  gReplacementStream = nullptr;
  // An output that is also one of the inputs is refused before a temporary is made, with the same
  // message as a failed open.
  if (InputAt(path, inputs) || !gReplacement.Open(path)) return CannotReplace(path);
  // The stream closes a descriptor of its own: the file's stays for Commit.
  const int fd = fcntl(gReplacement.fd(), F_DUPFD_CLOEXEC, 0);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    gReplacement.Discard();
    return CannotReplace(path);
  }
  gReplacementStream = f;
  return Status();
}

FILE* TakeReplacementStream() { return std::exchange(gReplacementStream, nullptr); }

Status CommitReplacement() {
  // With no file open there is nothing to commit, and that counts as success.
  if (!gReplacement.IsOpen()) return Status();
  if (!gReplacement.Commit()) {
    return Status::Format(StatusCode::kIo, "Fail to write file %s\n", gReplacement.path().c_str());
  }
  return Status();
}

void DiscardReplacement() {
  if (gReplacementStream) std::fclose(gReplacementStream);
  gReplacementStream = nullptr;
  gReplacement.Discard();
}
