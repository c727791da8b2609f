// The two side files of a run, read into the tables of SideTables.h: the
// translate file (an item id, tabs and a label per line) into dico and
// dicoInvers, the structure file (a header line, then one list of ids per
// line) into structMeasure.
//
// A line ends at a line feed, a carriage return right before it included; the
// last line may lack one. Ids and structure values are decimal integers in the
// int range (an optional sign, digits, nothing else).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "data/SideTables.h"
#include "base/Status.h"

// The run's tables; null before the first reading and after ResetSideFiles.
// The report only reads them.
extern LabelDictionary* dico;          // item id -> label
extern LabelIndex* dicoInvers;         // label -> item id
extern StructureTable* structMeasure;  // list number 1, 2, ... -> structure list

// What one reading of a side file found beside its tables. Lines are counted
// from 1, the structure file's header included.
struct SideFileReading {
  std::size_t faultLine = 0;  // the line of the first value that is not an int; 0 when none
  std::string fault;          // what is wrong there: "id '12x' is not an integer ..."
  std::size_t firstOddLine = 0;  // the first line warned about (0 when none): a translate
                                 // line skipped, a structure list not strictly ascending
  std::size_t oddLines = 0;      // how many such lines
};

// The text of a translate file into dico and dicoInvers, or of a structure
// file into structMeasure, replacing the tables of an earlier reading. On a
// fault the tables stay as they were.
SideFileReading ParseTranslateText(std::string_view text);
SideFileReading ParseStructureText(std::string_view text);

// The driver's readers. A file that does not exist reads as an empty one,
// with a warning on standard error; one that exists but cannot be read is
// "Fail to open file <path> with mode r" (kIo), a value that is not an int
// "Invalid translate file ..." or "Invalid structure file ..." (kBadInput),
// the tables then staying as they were. Odd lines get one warning on
// standard error.
Status ReadTranslateFile(const char* path);
Status ReadStructureFile(const char* path);

// Reads both files as the two readers do, translate file first (the
// structure file not at all after a fault in it), on a thread of its own
// while the run mines (the mining never reads the tables), or at once where
// no thread can be had. FinishReadingSideFiles waits for the reading and
// returns its status; the tables are not to be looked at before. A failed
// reading also calls onFault (where given) with its status on the reading
// thread, as soon as the fault is found: a driver that ends the run then
// ends it while the mining still runs.
void StartReadingSideFiles(const char* translatePath, const char* structurePath,
                           void (*onFault)(const Status&) = nullptr);
Status FinishReadingSideFiles();

// Drops the tables of an earlier run.
void ResetSideFiles();
