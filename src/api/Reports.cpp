// The public side tables and report, over the side files' readers and the
// report's file.
#include <cstdlib>
#include <string>

#include "api/ApiImpl.h"
#include "base/Threads.h"
#include "data/SideFiles.h"
#include "mine/MiningPool.h"
#include "report/Report.h"
#include "tree/ClosedTree.h"

namespace ostrel {

// Turns side tables and a mined tree into a report on disk, with each refusal or failure handed
// back as a Status. Tables are loaded from files or from text into a fresh Impl, which reaches the
// caller's object only once both inputs have been read. A report goes through Open, Write and
// Commit in that order: Open keeps the options and a message buffer, Write checks the tree and
// tables and runs under the options' memory limit and cancel, and Commit ends it. WriteReport
// chains the three and stops at the first failure.
struct SideTables::Impl {
  SideFileTables tables;
};

// Keeps the whole options because Write, a later call, still needs the memory limit, the cancel
// and the thread count.
struct ReportFile::Impl {
  ReportOptions options;
  PatternReport report;
  // The report's standard-output lines of the current Write.
  std::string messages;
};

namespace {

// The texts' fault and warnings, worded as the files' readers word theirs.
Status ReadText(const char* kind, const SideFileReading& reading, std::string* warnings) {
  // A fault line of 0 means the text parsed without a fault; otherwise the fault wins and no
  // warning is added.
  if (reading.faultLine != 0) {
    return Status::Format(StatusCode::kBadInput, "Invalid %s text: %s at line %zu.\n", kind, reading.fault.c_str(),
                          reading.faultLine);
  }
  // The kind's first letter picks the wording: 't' for "translate", anything else is taken as the
  // structure text. However many odd lines there are, one warning is added, naming the first and
  // giving the count.
  if (reading.oddLines > 0 && warnings) {
    const char* what = kind[0] == 't' ? "has no id or no label and is skipped"
                                      : "has ids that are not strictly ascending; lists are used in text order";
    *warnings += "Warning: " + std::string(kind) + " text: line " + std::to_string(reading.firstOddLine) + " " +
                 what + " (" + std::to_string(reading.oddLines) + " such lines).\n";
  }
  return Status();
}

// The report's threads: the option, else Ostrel's default; 0 when
// OSTREL_THREADS is refused.
int ReportThreads(const ReportOptions& options) { return options.threads > 0 ? options.threads : MiningThreads(); }

}  // namespace

// Defaulted here, where Impl is a complete type, since destroying or replacing the owned Impl
// needs its definition.
SideTables::SideTables() = default;
SideTables::~SideTables() = default;
SideTables::SideTables(SideTables&&) noexcept = default;
SideTables& SideTables::operator=(SideTables&&) noexcept = default;

Status SideTables::Load(const std::string& translatePath, const std::string& structurePath, SideTables* out,
                        std::string* warnings) {
  // Both readers fill this private Impl and `found`, so a failure in either leaves the caller's
  // tables and warnings as they were.
  auto impl = std::make_unique<Impl>();
  std::string found;
  if (Status read = ReadTranslateFile(translatePath.c_str(), &impl->tables, &found); !read.ok()) return read;
  if (Status read = ReadStructureFile(structurePath.c_str(), &impl->tables, &found); !read.ok()) return read;
  // Appended, so warnings the caller already gathered stay in front.
  if (warnings) *warnings += found;
  out->impl_ = std::move(impl);
  return Status();
}

Status SideTables::FromText(std::string_view translateText, std::string_view structureText, SideTables* out,
                            std::string* warnings) {
  auto impl = std::make_unique<Impl>();
  std::string found;
  if (Status read = ReadText("translate", ParseTranslateText(translateText, &impl->tables), &found); !read.ok()) {
    return read;
  }
  if (Status read = ReadText("structure", ParseStructureText(structureText, &impl->tables), &found); !read.ok()) {
    return read;
  }
  if (warnings) *warnings += found;
  out->impl_ = std::move(impl);
  return Status();
}

ReportFile::ReportFile() = default;
ReportFile::~ReportFile() = default;
ReportFile::ReportFile(ReportFile&&) noexcept = default;
ReportFile& ReportFile::operator=(ReportFile&&) noexcept = default;

// Whatever report `out` held is dropped before the options are checked, so after a failed Open,
// Write and Commit answer kUsage.
Status ReportFile::Open(const ReportOptions& options, ReportFile* out) {
  *out = ReportFile();
  if (options.threads < 0 || options.threads > 1024) return Status(StatusCode::kUsage, "threads must be from 0 to 1024\n");
  // With negatives refused above, 0 can come only from the default, hence a message about the
  // environment variable.
  if (ReportThreads(options) == 0) {
    return Status::Format(StatusCode::kUsage, "Invalid OSTREL_THREADS '%s': must be a whole number from 1 to 1024.\n",
                          std::getenv("OSTREL_THREADS"));
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  ReportSettings settings;
  settings.typeMatch = options.typeMatch;
  settings.folder = options.folder;
  settings.inputs = options.inputs;
  // The Impl stays where it is however the ReportFile moves.
  std::string* const messages = &impl->messages;
  settings.messages = [messages](std::string_view lines) { messages->append(lines); };
  if (Status opened = impl->report.Open(settings); !opened.ok()) return opened;
  out->impl_ = std::move(impl);
  return Status();
}

Status ReportFile::Write(const PatternTree& tree, const SideTables& tables, ReportFigures* figures) {
  *figures = ReportFigures();
  if (!impl_) return Status(StatusCode::kUsage, "the report file is not open: ReportFile::Open failed or was not called\n");
  const PatternTree::Impl* const mined = tree.impl();
  if (!mined) return Status(StatusCode::kUsage, "the tree is empty: Mine failed or was not called\n");
  if (!mined->marked) {
    return Status(StatusCode::kUsage, "the report needs the closed patterns marked: mine with markClosed\n");
  }
  if (mined->maxLength > 0) {
    return Status(StatusCode::kUsage, "the report is of a whole tree: mine without maxLength\n");
  }
  if (!mined->originals.empty()) {
    return Status(StatusCode::kUsage,
                  "the report needs the items as the dataset's own numbers, and this dataset was renumbered (its "
                  "items are sparse): open it with Dataset::OpenBinary\n");
  }
  if (!tables.impl()) return Status(StatusCode::kUsage, "the side tables are empty: none were loaded\n");
  // Set before the run starts, so a stopped or failed write still tells the caller the path; the
  // refusals above leave it empty.
  figures->path = impl_->report.path();

  // Declared outside the try because the catch reads it, and before the scope and the binding,
  // which are destroyed first and so never outlive it.
  RunControl control(impl_->options.memoryLimit);
  CancelScope cancel(impl_->options.cancel, &control);
  if (control.Stopping()) return control.Result();
  RunBinding binding(&control);
  impl_->messages.clear();
  ReportSummary summary;
  Status written;
  try {
    ::PatternTree& marked = *mined->tree;
    // A tree below kNodesForThreads patterns gets a team of one, whatever thread count was asked
    // for.
    ThreadTeam team(marked.Patterns() >= kNodesForThreads ? ReportThreads(impl_->options) : 1, &control);
    written = impl_->report.Write(marked, tables.impl()->tables, &team, &summary);
  } catch (const RunStopped&) {
    // The exception only unwinds the work; the reason for the stop is taken from the control.
    written = control.Result();
  }
  if (!written.ok()) return written;
  figures->patterns = summary.nbPatterns;
  figures->itemsWithoutOpposed = summary.nbItemsWithoutOpposed;
  figures->timeMeasure = summary.timeMeasure;
  figures->timeDisplay = summary.timeDisplay;
  // Moving empties the buffer's content but not its address, so the callback set in Open stays
  // valid for another Write.
  figures->messages = std::move(impl_->messages);
  return Status();
}

Status ReportFile::Commit() {
  if (!impl_) return Status(StatusCode::kUsage, "the report file is not open: ReportFile::Open failed or was not called\n");
  return impl_->report.Commit();
}

Status WriteReport(const PatternTree& tree, const SideTables& tables, const ReportOptions& options,
                   ReportFigures* figures) {
  *figures = ReportFigures();
  ReportFile file;
  if (Status opened = ReportFile::Open(options, &file); !opened.ok()) return opened;
  // A failed Write returns before Commit. If Commit itself fails, the figures from Write stay
  // filled in, so callers must go by the Status.
  if (Status written = file.Write(tree, tables, figures); !written.ok()) return written;
  return file.Commit();
}

}  // namespace ostrel
