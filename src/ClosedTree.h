// The pattern tree: one node per frequent pattern, insertion during mining,
// the closed-pattern marking pass and the report walk.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "CommonIds.h"

struct PROJ_DB;

class TreeNode {
 public:
  int ItemID;
  bool Intra;
  int ItemsetNumber;
  int Items;
  int Support;
  int NumOfItems;
  bool IsClosed;
  std::vector<TreeNode*> Children;
  TreeNode* Parent;
  int W;
  int L;
  int SupOp;
  bool HasSupOp;
  float Measure;
  bool HasOpposed;
  TreeNode* Opposed;

  TreeNode(int item, bool intra, int support, TreeNode* parent);
  ~TreeNode();
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  // Child with the step (item, intra), by binary search; null when absent.
  TreeNode* FindChild(int item, bool intra) const;
  // Appends child and merges it into place, keeping Children ordered.
  void PlaceChild(TreeNode* child);

  // Position of the child with the step (item, intra) in Children, or
  // Children.size() when absent.
  std::size_t ChildIndex(int item, bool intra) const;

  // Report walk from this node, run by WriteReport. text holds the parent's
  // pattern text on entry and again on return; parentIds is the parent's
  // common-id list. The lines go to the report's buffered writer.
  void Print(std::string& text, int parentW, int parentL, const IdList& parentIds,
             bool hasParentSupOp, TreeNode* parentOpposed);
  void getOpposed(TreeNode* node, const std::string& label);
};

bool TreeNodeLess(const TreeNode* a, const TreeNode* b);
int TreeNodeCompare(TreeNode* const* a, TreeNode* const* b);

extern TreeNode* root;
extern constinit thread_local TreeNode* currentLevel;  // each mining thread has its own cursor

// Creates the root and points the cursor at it.
void InitTree();
// Frees the whole tree (only between runs; a run never releases it).
void DestroyTree();

int addSequence(const PROJ_DB* db, TreeNode** cursor);

void closed_maxPruning(TreeNode* n, TreeNode* p);
void closed_maxChecking(TreeNode* g, TreeNode* b, TreeNode* d);

// The opposed label of a label read as up to four "_"-separated fields, the
// side field "W" or "L" swapped; *side gets 'W', 'L' or 0.
std::string OpposedLabel(std::string_view label, int* side);

// Writes "FrequentPatterns_<typeMatch>.txt": header, pattern lines, summary.
void WriteReport();
