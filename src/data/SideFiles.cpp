#include "data/SideFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/Allocation.h"
#include "base/MemoryCeiling.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "base/ShownText.h"
#include "base/StrictNumbers.h"

namespace {

// An id or a structure value, or false when the token is not an int.
bool TokenToInt(std::string_view token, int* value) {
  std::int64_t number = 0;
  if (!ReadInteger(token, INT_MIN, INT_MAX, &number)) return false;
  *value = static_cast<int>(number);
  return true;
}

// "<what> '<token>' is not an integer ...": a message stays one readable
// line whatever the file holds.
std::string NotAnInt(const char* what, std::string_view token) {
  std::string text = std::string(what) + " '" + ShowToken(token);
  text += "' is not an integer from -2147483648 to 2147483647";
  return text;
}

// Calls line(text, number) for each line of text, numbered from 1, without
// its line end ("\n" or "\r\n"; at the end of the text, nothing or "\r"): a
// last line without a line feed counts, an empty text has no line. A callback that returns false stops the walk.
template <typename Line>
void ForEachLine(std::string_view text, Line line) {
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view body = text.substr(0, end);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    if (!line(body, ++number)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// A translate line's id token and label (spaces not yet turned into '-'), or
// false for a line that lacks either.
bool SplitTranslateLine(std::string_view line, std::string_view* id, std::string_view* label) {
  const std::size_t idStart = line.find_first_not_of('\t');
  if (idStart == std::string_view::npos) return false;
  const std::size_t idEnd = line.find('\t', idStart);
  if (idEnd == std::string_view::npos) return false;  // an id without a label
  const std::size_t labelStart = line.find_first_not_of('\t', idEnd);
  if (labelStart == std::string_view::npos) return false;
  const std::size_t labelEnd = line.find('\t', labelStart);
  *id = line.substr(idStart, idEnd - idStart);
  *label = line.substr(labelStart, labelEnd == std::string_view::npos ? std::string_view::npos
                                                                      : labelEnd - labelStart);
  return true;
}

// The whole of a file into text, *missing set for a path that names
// nothing (read as empty). Anything else that cannot be opened or read is
// "Fail to open file <path> with mode r" (kIo).
// Opening does not wait for a writer, so a FIFO without one is not a hang; a
// pipe with one (a shell's process substitution) is read as it comes.
Status ReadWholeFile(const char* path, PageBuffer* text, bool* missing) {
  *missing = false;
  const Status cannotRead = Status::Format(StatusCode::kIo, "Fail to open file %s with mode r\n", path);
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) return cannotRead;
    *missing = true;
    return Status();
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return cannotRead;
  }
  if (S_ISREG(st.st_mode)) {
    // A regular file is read into a buffer of its size, in one go.
    text->Room(static_cast<std::size_t>(st.st_size) + 1);
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  for (;;) {
    char* room = text->Room(1);
    const ssize_t got = read(fd, room, text->Spare());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return cannotRead;
    }
    if (got == 0) break;
    text->Commit(static_cast<std::size_t>(got));
  }
  close(fd);
  return Status();
}

void WarnMissing(const char* kind, const char* path, std::string* warnings) {
  *warnings += FormattedText("Warning: %s file '%s' does not exist; it is read as an empty file.\n", kind, path);
}

Status FaultOf(const char* kind, const char* path, const SideFileReading& reading) {
  if (reading.faultLine == 0) return Status();
  return Status::Format(StatusCode::kBadInput, "Invalid %s file '%s': %s at line %zu.\n", kind, path,
                        reading.fault.c_str(), reading.faultLine);
}

}  // namespace

SideFileReading ParseTranslateText(std::string_view text, SideFileTables* tables) {
  SideFileReading reading;
  auto lines = std::make_shared<LabelLines>();
  // A first pass sizes the pool and the line arrays, so that each is
  // allocated once, with no slack (see PageBuffer), and counts the lines that
  // have no id or no label.
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::string_view id;
  std::string_view raw;
  ForEachLine(text, [&](std::string_view line, std::size_t number) {
    if (SplitTranslateLine(line, &id, &raw)) {
      ++count;
      bytes += raw.size();
    } else {
      if (reading.oddLines++ == 0) reading.firstOddLine = number;
    }
    return true;
  });
  lines->Reserve(count, bytes);
  std::string label;
  ForEachLine(text, [&](std::string_view line, std::size_t number) {
    if (!SplitTranslateLine(line, &id, &raw)) return true;
    int key = 0;
    if (!TokenToInt(id, &key)) {
      reading.faultLine = number;
      reading.fault = NotAnInt("id", id);
      return false;
    }
    label.assign(raw);
    for (char& c : label) {
      if (c == ' ') c = '-';
    }
    lines->Add(key, label);
    return true;
  });
  if (reading.faultLine != 0) return reading;
  // Both tables read the same lines: each keeps the first line of its key.
  tables->dico = LabelDictionary(lines);
  tables->dicoInvers = LabelIndex(lines);
  return reading;
}

SideFileReading ParseStructureText(std::string_view text, SideFileTables* tables) {
  SideFileReading reading;
  StructureTable::Builder lists;
  ForEachLine(text, [&](std::string_view line, std::size_t number) {
    if (number == 1 || line.empty()) return true;  // the header; empty lines take no number
    bool ascending = true;
    bool first = true;
    int before = 0;
    // Tokens are a few bytes: a plain scan beats a library search per token.
    const char* at = line.data();
    const char* const end = at + line.size();
    for (;;) {
      while (at < end && *at == ' ') ++at;
      if (at == end) break;
      const char* const start = at;
      while (at < end && *at != ' ') ++at;
      const std::string_view token(start, static_cast<std::size_t>(at - start));
      int value = 0;
      if (!TokenToInt(token, &value)) {
        reading.faultLine = number;
        reading.fault = NotAnInt("value", token);
        return false;
      }
      if (!first && value <= before) ascending = false;
      first = false;
      before = value;
      lists.Add(value);
    }
    lists.EndList();
    if (!ascending && reading.oddLines++ == 0) reading.firstOddLine = number;
    return true;
  });
  if (reading.faultLine != 0) return reading;
  tables->structMeasure = lists.Finish();
  return reading;
}

Status ReadTranslateFile(const char* path, SideFileTables* tables, std::string* warnings) {
  PageBuffer text;
  bool missing = false;
  if (Status read = ReadWholeFile(path, &text, &missing); !read.ok()) return read;
  if (missing) WarnMissing("translate", path, warnings);
  const SideFileReading reading = ParseTranslateText(text.view(), tables);
  if (Status fault = FaultOf("translate", path, reading); !fault.ok()) return fault;
  if (reading.oddLines > 0) {
    *warnings += FormattedText(
        "Warning: translate file '%s': line %zu has no id or no label and is skipped (%zu such lines).\n", path,
        reading.firstOddLine, reading.oddLines);
  }
  return Status();
}

Status ReadStructureFile(const char* path, SideFileTables* tables, std::string* warnings) {
  PageBuffer text;
  bool missing = false;
  if (Status read = ReadWholeFile(path, &text, &missing); !read.ok()) return read;
  if (missing) WarnMissing("structure", path, warnings);
  const SideFileReading reading = ParseStructureText(text.view(), tables);
  if (Status fault = FaultOf("structure", path, reading); !fault.ok()) return fault;
  if (reading.oddLines > 0) {
    *warnings += FormattedText(
        "Warning: structure file '%s': the ids at line %zu are not strictly ascending (%zu such lines); lists are "
        "used in file order.\n",
        path, reading.firstOddLine, reading.oddLines);
  }
  return Status();
}

void SideFilesReading::Warn(std::string text) {
  if (text.empty()) return;
  if (hooks_.onWarnings) hooks_.onWarnings(text);
  warnings_ += text;
}

void SideFilesReading::ReadBoth(void* self) {
  auto& r = *static_cast<SideFilesReading*>(self);
  std::string warnings;
  r.status_ = ReadTranslateFile(r.translate_, r.tables_, &warnings);
  r.Warn(std::move(warnings));
  if (r.status_.ok()) {
    warnings.clear();
    r.status_ = ReadStructureFile(r.structure_, r.tables_, &warnings);
    r.Warn(std::move(warnings));
  }
  if (!r.status_.ok() && r.hooks_.onFault) r.hooks_.onFault(r.status_);
}

void SideFilesReading::Start(const char* translatePath, const char* structurePath, SideFileTables* tables,
                             SideReadingHooks hooks) {
  task_.Finish();
  translate_ = translatePath;
  structure_ = structurePath;
  tables_ = tables;
  hooks_ = hooks;
  status_ = Status();
  warnings_.clear();
  task_.Start(ReadBoth, this);
}

Status SideFilesReading::Finish() {
  task_.Finish();
  return std::exchange(status_, Status());
}
