// Whether the occurrence table's bytes fit in what a run's memory allows:
// the table is chosen for its speed only where it fits.
#pragma once

#include <cstddef>

namespace projwalk {

// The most bytes an occurrence table over a root buffer of rootSize elements
// (sequences of them end marks) with `columns` columns takes: two rows of
// sixteen-byte blocks and two places a sequence, and a byte and a view
// place for each element that is not an end mark (every occurrence is one).
inline std::size_t TableBytesAtMost(std::size_t rootSize, std::size_t sequences, std::size_t columns) {
  const std::size_t blocks = (columns + 15) / 16;
  const std::size_t elements = rootSize > sequences ? rootSize - sequences : 0;
  return sequences * (2 * 16 * blocks + 8) + elements * 5;
}

// Memory a run may take past the data's pages and the root copy for the
// table: below it the table is not what sets the peak (the program, its
// arenas and threads take as much), so that small data keep it for speed.
inline constexpr std::size_t kTableSlackBytes = std::size_t{64} << 20;

// Whether the table, beside the root copy (eight bytes an element), stays
// within the bytes of the view whose pages it replaces, give or take the
// slack. Past it the table would raise the peak above the data's size: the
// walks over the copies count instead, slower but within it.
inline bool TableFitsBesideRoot(std::size_t rootSize, std::size_t sequences, std::size_t columns,
                                std::size_t viewBytes) {
  return TableBytesAtMost(rootSize, sequences, columns) + rootSize * 8 <= viewBytes + kTableSlackBytes;
}

}  // namespace projwalk
