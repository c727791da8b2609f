// The report's opposed figures of a node: its common ids, the intersection of
// the opposed items' structure lists along its path, whose count is its
// SupOp. They depend on the path alone.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tree/ClosedTree.h"
#include "report/CommonIds.h"
#include "report/ReportLabels.h"
#include "report/ReportLines.h"

// One thread's means for working out figures and lines.
struct FigureScratch {
  FigureScratch(StructureIndex& index, const ReportTables& t) : structures(index), tables(t) {}
  StructureIndex& structures;
  const ReportTables& tables;
  // Common-id lists by depth: a node's list stays valid while its subtree is
  // walked, and the next node at that depth comes only afterwards.
  struct DepthLists {
    std::vector<int> list;
    std::vector<std::uint64_t> bits;
  };
  std::deque<DepthLists> idsAtDepth;  // growing keeps earlier lists in place
  std::vector<TreeNode*> path;
  std::string text;
};

// What a node's figures hand its children.
struct IdFigures {
  IdList ids;     // empty: no SupOp
  int items = 0;  // in the node's pattern
  bool HasSupOp() const { return ids.size() > 0; }
  int SupOp() const { return static_cast<int>(ids.size()); }
};

// The root's: the one id -1, meaning no restriction yet.
IdFigures StartFigures(const ReportTables& tables);

// The nodes left without figures for lack of an opposed item, and the lines
// of those below a parent with SupOp.
struct MissingOpposed {
  std::string lines;
  int count = 0;
};

// The common ids of a node of `items` items from its parent's: false when the
// node has none (its parent has no SupOp, or no item is opposed to its own),
// with an empty list.
bool CommonIdsOf(FigureScratch& s, const ItemFacts& facts, const IdList& parentIds, bool hasParentSupOp, int items,
                 IdList* ids);

// n's figures from its parent's. n is tallied in *missing (none: a node
// already tallied) when it has none for lack of an opposed item.
inline IdFigures IdFiguresOf(FigureScratch& s, const TreeNode& n, const ItemFacts& facts, const IdFigures& parent,
                             MissingOpposed* missing) {
  IdFigures f;
  f.items = parent.items + 1;
  if (!CommonIdsOf(s, facts, parent.ids, parent.HasSupOp(), f.items, &f.ids) && missing) {
    if (parent.HasSupOp()) AppendMissingOpposed(missing->lines, n, facts.label);
    ++missing->count;
  }
  return f;
}
