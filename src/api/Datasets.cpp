// The public datasets and the cancel token.
#include <string>

#include "api/ApiImpl.h"

namespace ostrel {

namespace {

// The ints of the view: its sequences, and its largest item + 1 (0 for none).
void CountView(const mem_map& view, std::int64_t* sequences, std::int64_t* slots) {
  *sequences = 0;
  // Starting at -1 makes a view without items give 0 slots, and the negative marks never raise it.
  // The ints 3 -1 5 -2 2 -2 give 2 sequences and 6 slots.
  std::int64_t largest = -1;
  for (const int* p = view.m_pStartOfMap; p < view.m_pLastAddr; ++p) {
    if (*p == -2) ++*sequences;
    if (*p > largest) largest = *p;
  }
  *slots = largest + 1;
}

dataset::WarningSink Collect(std::string* warnings) {
  // A null warnings gives an empty sink. Otherwise the sink keeps the pointer, so the string must
  // outlive it.
  if (!warnings) return {};
  return [warnings](const std::string& line) { *warnings += line + "\n"; };
}

// The dataset's own item slots of loaded data.
std::int64_t OwnSlots(const dataset::LoadedDataset& data) {
  // Taking the last entry as the largest number relies on originals being in ascending order.
  if (!data.originals.empty()) return std::int64_t{data.originals.back()} + 1;
  std::int64_t sequences = 0;
  std::int64_t slots = 0;
  CountView(data.view, &sequences, &slots);
  return slots;
}

// Called once data is filled, since both slot counts are read from it. An engineSlots of 0 means
// not yet set, so the count OpenBinary puts there beforehand, at least 1, is kept.
void Complete(Dataset::Impl& impl) {
  impl.itemSlots = OwnSlots(impl.data);
  if (impl.engineSlots == 0) impl.engineSlots = impl.data.ItemSlots();
}

}  // namespace

Dataset::Dataset() = default;
Dataset::~Dataset() = default;
// Copies share one Impl, so copying a dataset does not copy its data.
Dataset::Dataset(const Dataset&) = default;
Dataset& Dataset::operator=(const Dataset&) = default;

Status Dataset::OpenBinary(const std::string& path, int itemCount, Dataset* out, std::string* warnings) {
  if (itemCount < 0) {
    return Status::Format(StatusCode::kUsage, "Invalid item count '%d': must be between 0 and 2147483646.\n",
                          itemCount);
  }
  auto impl = std::make_shared<Impl>();
  mem_map* map = nullptr;
  if (Status opened = dataset::OpenDatasetView(path, itemCount, &map, Collect(warnings)); !opened.ok()) return opened;
  impl->data.mapped = map;
  impl->data.view = *map;
  std::int64_t sequences = 0;
  std::int64_t slots = 0;
  CountView(*map, &sequences, &slots);
  impl->data.sequences = sequences;
  // maxItem is 0 both for no items and for item 0 alone; itemSlots tells them apart, as 0 and 1.
  impl->data.maxItem = slots > 0 ? slots - 1 : 0;
  impl->engineSlots = std::int64_t{itemCount} + 1;
  Complete(*impl);
  // Set last, so that a failed open leaves out as it was.
  out->impl_ = std::move(impl);
  return Status();
}

Status Dataset::ReadFile(const std::string& path, Dataset* out, std::string* warnings, bool* mapFailed) {
  auto impl = std::make_shared<Impl>();
  if (Status loaded = dataset::LoadDataset(path, &impl->data, Collect(warnings), mapFailed); !loaded.ok()) {
    return loaded;
  }
  Complete(*impl);
  out->impl_ = std::move(impl);
  return Status();
}

Status Dataset::FromSequences(const std::vector<Sequence>& sequences, Dataset* out) {
  auto impl = std::make_shared<Impl>();
  if (Status built = dataset::BuildDataset(sequences, &impl->data); !built.ok()) return built;
  Complete(*impl);
  out->impl_ = std::move(impl);
  return Status();
}

std::int64_t Dataset::sequences() const { return impl_ ? impl_->data.sequences : 0; }
std::int64_t Dataset::itemSlots() const { return impl_ ? impl_->itemSlots : 0; }

// The view points into the shared Impl, so it must not outlive the last Dataset holding it. An
// unnamed item gives an empty view.
std::string_view Dataset::ItemName(std::int64_t item) const {
  if (!impl_) return {};
  const auto it = impl_->data.names.find(item);
  return it == impl_->data.names.end() ? std::string_view() : std::string_view(it->second.name);
}

bool Dataset::HasItemNames() const { return impl_ && !impl_->data.names.empty(); }

CancelToken::CancelToken() : impl_(std::make_unique<Impl>()) {}
CancelToken::~CancelToken() = default;

void CancelToken::Cancel() {
  std::lock_guard lock(impl_->mu);
  impl_->cancelled = true;
  // Cancelling under mu keeps each run alive during the call, as ~CancelScope needs the same lock
  // to take its run off the list. A run that joins later finds cancelled set and is stopped by
  // CancelScope's constructor.
  for (RunControl* run : impl_->runs) run->Cancel();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(impl_->mu);
  return impl_->cancelled;
}

const char* Version() { return "Ostrel (library) 1.0"; }

}  // namespace ostrel
