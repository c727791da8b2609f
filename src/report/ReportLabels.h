// The report's facts of labels: for each first-level item (the tree holds no
// other), its label and side, its opposed label, the opposed item's structure
// list and the ids that carry the opposed label.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class RunControl;
class ThreadTeam;
class TreeNode;
struct SideFileTables;

// The opposed label of a label read as up to four "_"-separated fields, the
// side field "W" or "L" swapped; *side gets 'W', 'L' or 0.
std::string OpposedLabel(std::string_view label, int* side);

// What the report needs to know of one item. Built before any walk, only read
// during it.
struct ItemFacts {
  std::string_view label;  // dico's label, empty when missing
  std::string opposed;     // the opposed label
  int side = 0;            // 'W', 'L' or 0
  const std::vector<int>* structure = nullptr;  // the opposed item's list; null: no opposed item
  std::vector<int> partners;  // the ids whose label is the opposed label
  std::vector<int> list;      // the list, read out of structMeasure
};

struct ReportTables {
  TreeNode* root = nullptr;      // of the tree reported
  const SideFileTables* sides = nullptr;
  RunControl* control = nullptr;  // of the run reported; may be null
  std::vector<ItemFacts> facts;  // of the first-level nodes, in child order
  std::unordered_map<int, const ItemFacts*> items;
  // Ids whose label is also the label of an earlier line's id: dicoInvers
  // gives a label's first id, these are the others (usually none).
  std::unordered_map<std::string, std::vector<int>> otherIdsOfLabel;
  std::atomic<std::size_t> next{0};  // the next first-level node to work out
  // The common-id lists that are no intersection: the root's, the one id -1
  // (no restriction yet), and that of a node without SupOp.
  const std::vector<int> startIds{-1};
  const std::vector<int> noIds{};

  // Only for the items of the tree's nodes.
  const ItemFacts& Of(int item) const { return *items.find(item)->second; }
};

// The tables for every first-level item of the tree under `root`, from the
// side tables (which must outlive t: labels are views of them); on the
// team's threads if any. Throws RunStopped once control is stopping.
void BuildTables(ReportTables& t, TreeNode* root, const SideFileTables& sides, ThreadTeam* team,
                 RunControl* control);
