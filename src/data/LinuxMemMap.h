// Read-only, memory-mapped view of a binary sequence dataset.
//
// The dataset is a stream of 32-bit little-endian ints: items 0..itemcount,
// -1 ends an itemset, -2 ends a sequence. A position is the address of one int
// inside the view; the end of data is just past the last int that is mined.
#pragma once

#include <cstddef>
#include <string>

#include "base/Status.h"

struct mem_map {
  long long m_nFileSize;     // size of the whole file in bytes (64-bit: files pass 2 GiB)
  std::size_t m_nViewSize;   // bytes mapped (64-bit: views pass 4 GiB)
  const int* m_pLastAddr;    // end of data; null when a trimmed view holds no -2
  const int* m_pStartOfMap;  // first int of the view
  int m_nFileDesc;           // -1: a view over memory that no file backs
  bool m_bTrimmed;           // the file is larger than the view limit
};

// Maps filename into *map. kBadInput when it is not a regular file or cannot
// be opened or mapped ("Failed to open memory file '<name>'." or "Failed to
// create view of memory map-file.", then the reason on a line of its own);
// *map is then null.
Status CreateMemMap(const char* filename, std::size_t limit, mem_map** map);
void CloseMemMap(mem_map** map);
const int* GetStartOfMap(const mem_map* map);
const int* GetLastAddrOfMap(const mem_map* map);
long long GetMemMapFileSize(const mem_map* map);

// End of data for a view of viewInts ints that was cut short by the view
// limit: just past the last -2 inside the view, or null when there is none.
const int* FindEndOfData(const int* start, std::size_t viewInts);

// Checks the format of the mapped data in one linear pass. Returns an empty
// string when it is valid, otherwise "<what is wrong> at int <index>" for the
// first fault, index being the 0-based position of the offending int.
std::string CheckDataSet(const mem_map* map, long long itemcount);
