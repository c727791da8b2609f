/*
 * Keeps the driver's streams; a reset closes gpErrFile but only forgets the others.
 */
#include "app/DriverStreams.h"

FILE* gpErrFile = nullptr;
FILE* gpStatusFile = nullptr;
FILE* gpResultFile = nullptr;

void ResetRunState() {
  if (gpErrFile) {
    std::fclose(gpErrFile);
    gpErrFile = nullptr;
  }
  gpStatusFile = nullptr;
  gpResultFile = nullptr;
}
