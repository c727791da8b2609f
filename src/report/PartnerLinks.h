// Partner links of the report. A node with SupOp is linked with the children
// of its parent's partner (for a first-level node, the root's children) that
// carry its opposed label; a node found as another's partner gets no line.
// A link depends on the links made before it in walk order anywhere in the
// tree, so links are made on one thread, in walk order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tree/ClosedTree.h"
#include "report/ReportLabels.h"

// A node's report marks (TreeNode::reportMarks), for the walk in passes: its
// SupOp is above 0 (set by the figures pass), it gets no line (set by
// LinkAll).
constexpr std::uint8_t kReportHasSupOp = 1;
constexpr std::uint8_t kReportNoLine = 2;

class PartnerLinker {
 public:
  explicit PartnerLinker(const ReportTables& tables) : tables_(tables) {}

  // The partner step of n, reached with its SupOp known, under parent; the
  // parent's partner is read now, as an earlier sibling's subtree may have
  // replaced it.
  void Step(TreeNode* n, bool hasSupOp, const TreeNode* parent) {
    TreeNode* const under = parent == tables_.root ? tables_.root : parent->Opposed;
    if (hasSupOp && under && !n->Opposed) Link(n, under, tables_.Of(n->ItemID).partners);
  }

 private:
  // Links t with the children of node that carry one of the ids, in child
  // order: the last one found stays t's partner.
  void Link(TreeNode* t, TreeNode* node, const std::vector<int>& ids);

  const ReportTables& tables_;
  std::vector<std::size_t> hits_;
};

// Whether n has a line, once its subtree is walked in walk order: a node
// found as another's partner has none.
inline bool GetsLine(const TreeNode& n) { return !n.HasOpposed; }

// The partner steps of the whole tree in walk order, for nodes marked
// kReportHasSupOp; marks the nodes without a line. Returns the number of
// lines. Throws RunStopped once tables.control is stopping.
std::size_t LinkAll(std::size_t nodes, const ReportTables& tables);
