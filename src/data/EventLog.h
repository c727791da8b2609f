// An event log (CSV or TSV with a header: a sequence id, a time and an item
// a row) read into a dataset for mining. Rows are grouped by sequence, in
// order of each sequence's first row; a sequence's rows are ordered by time
// (stable: rows of one time keep their order), and the rows of one time
// form one itemset (a set). Items are named by their strings and numbered
// in ascending byte order of the names.
#pragma once

#include <string>

#include "base/Status.h"
#include "data/DatasetInput.h"

namespace dataset {

struct EventLogColumns {
  std::string sequence = "sequence";
  std::string time = "time";
  std::string item = "item";
  // 0: a tab for a path ending in ".tsv", else a comma.
  char delimiter = 0;
};

// Fields are read as RFC 4180 reads them: a field that starts with '"' is
// quoted (a doubled quote inside stands for one; delimiters and line ends
// inside are data); a line end is LF or CRLF; a UTF-8 byte order mark at the
// start is skipped, and so are empty lines outside quotes. Times are all
// numbers or all ISO 8601 dates and date-times (see EventTimes.h), which
// become seconds since 1970-01-01 UTC; each itemset's time goes to
// data->itemsetTimes, each sequence's id to data->sequenceKeys, each item's
// name to data->names. Faults are kBadInput "<path>:<line>: what" (the line
// where the row or the field starts); a file that cannot be read is kIo.
// Read as it streams: memory follows the rows (16 bytes each while they
// are grouped) and the distinct strings.
Status LoadEventLog(const std::string& path, const EventLogColumns& columns, LoadedDataset* data,
                    const WarningSink& warn = {});

}  // namespace dataset
