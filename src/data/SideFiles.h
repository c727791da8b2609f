// The two side files of a run, read into a SideFileTables: the translate
// file (an item id, tabs and a label per line) into dico and dicoInvers, the
// structure file (a header line, then one list of ids per line) into
// structMeasure. Nothing here prints: warnings come back as text.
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
#include "base/Threads.h"

// A run's tables, empty until read. The report only reads them.
struct SideFileTables {
  LabelDictionary dico;          // item id -> label
  LabelIndex dicoInvers;         // label -> item id
  StructureTable structMeasure;  // list number 1, 2, ... -> structure list
};

// What one reading of a side file found beside its tables. Lines are counted
// from 1, the structure file's header included.
struct SideFileReading {
  std::size_t faultLine = 0;  // the line of the first value that is not an int; 0 when none
  std::string fault;          // what is wrong there: "id '12x' is not an integer ..."
  std::size_t firstOddLine = 0;  // the first line warned about (0 when none): a translate
                                 // line skipped, a structure list not strictly ascending
  std::size_t oddLines = 0;      // how many such lines
};

// The text of a translate file into tables->dico and dicoInvers, or of a
// structure file into tables->structMeasure, replacing what an earlier
// reading put there. On a fault the tables stay as they were.
SideFileReading ParseTranslateText(std::string_view text, SideFileTables* tables);
SideFileReading ParseStructureText(std::string_view text, SideFileTables* tables);

// The files' readers. A file that does not exist reads as an empty one, with
// a warning; one that exists but cannot be read is "Fail to open file <path>
// with mode r" (kIo), a value that is not an int "Invalid translate file
// ..." or "Invalid structure file ..." (kBadInput), the tables then staying
// as they were. Odd lines get one warning. Warnings, whole lines, are
// appended to *warnings (the driver prints them on standard error).
Status ReadTranslateFile(const char* path, SideFileTables* tables, std::string* warnings);
Status ReadStructureFile(const char* path, SideFileTables* tables, std::string* warnings);

// Both files read as the two readers do, translate file first (the
// structure file not at all after a fault in it), on a thread of its own
// while the run mines (the mining never reads the tables), or at once where
// no thread can be had. The tables are not to be looked at before Finish,
// which waits for the reading and returns its status. The hooks, where
// given, run on the reading thread as soon as there is something to say:
// onWarnings with each file's warnings, onFault with a failed reading's
// status (a driver that ends the run then ends it while the mining still
// runs). Destroyed unfinished, it waits for the reading.
struct SideReadingHooks {
  void (*onWarnings)(const std::string& warnings) = nullptr;
  void (*onFault)(const Status& status) = nullptr;
};
class SideFilesReading {
 public:
  SideFilesReading() = default;
  ~SideFilesReading() { task_.Finish(); }
  SideFilesReading(const SideFilesReading&) = delete;
  SideFilesReading& operator=(const SideFilesReading&) = delete;

  // The paths and tables must outlive the reading.
  void Start(const char* translatePath, const char* structurePath, SideFileTables* tables,
             SideReadingHooks hooks = {});
  Status Finish();
  // Every warning of the reading, once finished.
  const std::string& warnings() const { return warnings_; }

 private:
  static void ReadBoth(void* self);
  void Warn(std::string text);

  const char* translate_ = nullptr;
  const char* structure_ = nullptr;
  SideFileTables* tables_ = nullptr;
  SideReadingHooks hooks_;
  // Written by the reading thread, read after the join.
  Status status_;
  std::string warnings_;
  BesideTask task_;
};
