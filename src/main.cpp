#include <malloc.h>

#include "Global.h"
#include "Ostrel.h"

int main(int argc, char** argv) {
  // Blocks of 128 KiB and more get mappings of their own, unmapped when
  // freed. Left to itself, glibc raises this threshold each time such a block
  // is freed; the projections' large arrays then come from the mining
  // threads' arenas, and each arena keeps its own peak resident to the end.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  GuardStandardStreams();
  return OstrelMain(argc, argv);
}
