#include "report/ReportLabels.h"

#include <optional>

#include "tree/ClosedTree.h"
#include "base/RunControl.h"
#include "base/Threads.h"
#include "data/SideFiles.h"
#include "data/SideTables.h"

std::string OpposedLabel(std::string_view label, int* side) {
  std::string fields[4];
  std::string value;
  std::size_t pos = 0;
  bool atEnd = false;
  for (std::string& field : fields) {
    if (!atEnd) {
      const std::size_t sep = label.find('_', pos);
      if (sep == std::string_view::npos) {
        value = label.substr(pos);
        atEnd = true;
      } else {
        value = label.substr(pos, sep - pos);
        pos = sep + 1;
      }
    }
    field = value;
  }
  std::string opposed = fields[0] + "_";
  *side = 0;
  if (fields[1] == "W") {
    *side = 'W';
    opposed += "L_";
  } else if (fields[1] == "L") {
    *side = 'L';
    opposed += "W_";
  }
  opposed += fields[2];
  if (fields[3] != fields[2]) {
    opposed += "_";
    opposed += fields[3];
  }
  return opposed;
}

namespace {

// The ids whose label is `label`: its first id, when that id's own label is
// it, then the others.
void IdsOfLabel(const ReportTables& tables, const std::string& label, std::vector<int>* ids) {
  ids->clear();
  if (const std::optional<int> first = tables.sides->dicoInvers.Find(label)) {
    const std::optional<std::string_view> carried = tables.sides->dico.Find(*first);
    if (carried && *carried == label) ids->push_back(*first);
  }
  auto others = tables.otherIdsOfLabel.find(label);
  if (others != tables.otherIdsOfLabel.end()) ids->insert(ids->end(), others->second.begin(), others->second.end());
}

// The facts of first-level nodes, taken in turn; the side tables are only
// read.
void FactsOfFirsts(void* tables, int /*threads*/) {
  auto& t = *static_cast<ReportTables*>(tables);
  const SideFileTables& sides = *t.sides;
  for (std::size_t i; (i = t.next.fetch_add(1)) < t.facts.size();) {
    if (t.control && t.control->Stopping()) return;
    ItemFacts& facts = t.facts[i];
    const int item = t.root->Children[i]->ItemID;
    facts.label = sides.dico.Label(item);
    facts.opposed = OpposedLabel(facts.label, &facts.side);
    if (const std::optional<int> opposedItem = sides.dicoInvers.Find(facts.opposed)) {
      if (const std::optional<StructureList> stored = sides.structMeasure.Find(*opposedItem)) {
        facts.list.assign(stored->begin(), stored->end());
      }
      // An opposed item without a structure list has an empty one.
      facts.structure = &facts.list;
    }
    IdsOfLabel(t, facts.opposed, &facts.partners);
  }
}

}  // namespace

void BuildTables(ReportTables& t, TreeNode* root, const SideFileTables& sides, ThreadTeam* team,
                 RunControl* control) {
  t.root = root;
  t.sides = &sides;
  t.control = control;
  // Partners are looked for among tree nodes only, whose items are all
  // first-level items: only their labels need the ids beyond the first.
  for (const TreeNode* k : root->Children) {
    const std::optional<std::string_view> label = sides.dico.Find(k->ItemID);
    if (!label) continue;
    const std::optional<int> first = sides.dicoInvers.Find(*label);
    if (!first || *first != k->ItemID) t.otherIdsOfLabel[std::string(*label)].push_back(k->ItemID);
  }
  t.facts.resize(root->Children.size());
  if (team) {
    team->Run(FactsOfFirsts, &t);
  } else {
    FactsOfFirsts(&t, 1);
  }
  if (control) control->CheckPoint();
  t.items.reserve(t.facts.size());
  for (std::size_t i = 0; i < t.facts.size(); ++i) t.items.emplace(root->Children[i]->ItemID, &t.facts[i]);
}
