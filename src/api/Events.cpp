// The public dataset's event logs, times and sequence keys.
#include <string>

#include "api/ApiImpl.h"
#include "data/EventLog.h"

namespace ostrel {

// Loads into a fresh Impl and hands it to out only after the load succeeds, so either error return
// leaves out as it was.
Status Dataset::ReadEvents(const std::string& path, const EventLogOptions& options, Dataset* out,
                           std::string* warnings) {
  if (options.delimiter == '"' || options.delimiter == '\n' || options.delimiter == '\r') {
    return Status(StatusCode::kUsage, "the delimiter cannot be a quote or a line end\n");
  }
  dataset::EventLogColumns columns;
  columns.sequence = options.sequence;
  columns.time = options.time;
  columns.item = options.item;
  columns.delimiter = options.delimiter;
  auto impl = std::make_shared<Impl>();
  dataset::WarningSink warn;
  // Appends, so text already in warnings is kept; with a null pointer the sink stays
  // default-constructed.
  if (warnings) warn = [warnings](const std::string& line) { *warnings += line + "\n"; };
  if (Status loaded = dataset::LoadEventLog(path, columns, &impl->data, warn); !loaded.ok()) return loaded;
  // The items are 0 to d - 1, every one met: the engine sees them as they are.
  impl->itemSlots = impl->data.maxItem + 1;
  // Mine passes this figure to the engine as gN_ITEMS.
  impl->engineSlots = impl->data.ItemSlots();
  out->impl_ = std::move(impl);
  return Status();
}

// Also false when no dataset was loaded.
bool Dataset::HasTimes() const { return impl_ && !impl_->data.itemsetTimes.empty(); }

// Sequences count from 0; one out of range, or an unloaded dataset, gives an empty view. The view
// owns no text, so it must not outlive the key's storage.
std::string_view Dataset::SequenceKey(std::int64_t sequence) const {
  if (!impl_ || sequence < 0 || static_cast<std::uint64_t>(sequence) >= impl_->data.sequenceKeys.size()) return {};
  return impl_->data.sequenceKeys[static_cast<std::size_t>(sequence)];
}

}  // namespace ostrel
