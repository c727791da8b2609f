// Whether a file that fails the binary dataset's check is a text dataset, so
// that a driver that takes only the binary format can say what to run instead.
#pragma once

#include <string>

namespace dataset {

// True when path is a regular file that is not in the binary format (see
// LooksBinary) and whose first bytes read as the text format: printable text
// whose first line that is not metadata ('@', '#') starts with an item or a
// separator ("12 -1 ...", "-1 -2").
bool LooksLikeTextDataset(const std::string& path);

}  // namespace dataset
