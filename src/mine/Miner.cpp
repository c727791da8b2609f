#include "mine/Miner.h"

#include "base/Global.h"
#include "mine/Progress.h"

namespace {

// The one place where a pattern's extensions are made: projects db, whose
// pattern of `items` items is recorded at node, releases db's storage and the
// small children's, and pushes the frame of the children (or hands them on).
void Expand(MinerContext& ctx, PROJ_DB* db, TreeNode* node, int items) {
  // The one place where the length limit stops the growth of a pattern.
  if (gMaxPatternItems > 0 && items >= gMaxPatternItems) {
    clean_projcted_db(ctx.proj, db);
    return;
  }
  int count = 0;
  PROJ_DB* children = make_projdb_from_projected_db(ctx.proj, db, &count);
  clean_projcted_db(ctx.proj, db);
  if (count == 0) return;
  for (int i = 0; i < count; ++i) {
    if (children[i].IsLarge()) {
      ++ctx.proj.counts.projDbs;
    } else {
      clean_projcted_db(ctx.proj, &children[i]);
    }
  }
  MiningFrame frame;
  frame.children = children;
  frame.count = count;
  frame.childItems = items + 1;
  frame.node = node;
  frame.level = ctx.proj.CurrentLevel();
  if (ctx.handOn && ctx.handOn->Take(ctx, frame)) {
    FreeChildren(ctx.proj, children, count);
    return;
  }
  ctx.frames.push_back(frame);
}

// Hands on the rest of the lowest frame above `base` whose untouched
// children hold a large one (two for the top frame, whose next child this
// thread would take itself): the lowest holds the largest subtrees.
void SplitFrames(MinerContext& ctx, std::size_t base) {
  const std::size_t top = ctx.frames.size() - 1;
  for (std::size_t i = base; i <= top; ++i) {
    MiningFrame& f = ctx.frames[i];
    int large = 0;
    for (int k = f.next; k < f.count && large < 2; ++k) large += f.children[k].IsLarge();
    if (large >= (i == top ? 2 : 1)) {
      ctx.handOn->Split(ctx, f);
      return;
    }
  }
}

// Mines the frames above `base`, depth first: each child in array order,
// small ones recorded, large ones recorded and expanded, a frame's children
// freed once all are done. While some other thread goes hungry, the rest of
// a frame is handed on (SplitFrames), and joined when this thread is back at
// that frame.
void MineFrames(MinerContext& ctx, std::size_t base) {
  while (ctx.frames.size() > base) {
    if (ctx.handOn && ctx.handOn->Hungry()) SplitFrames(ctx, base);
    MiningFrame& top = ctx.frames.back();
    if (top.next == top.count) {
      if (top.handed) {
        void* handed = top.handed;
        top.handed = nullptr;
        // Join mines on this thread too: frames come and go above, and top
        // may move.
        ctx.handOn->Join(ctx, handed);
      }
      MiningFrame& done = ctx.frames.back();
      FreeChildren(ctx.proj, done.children, done.count);
      ctx.frames.pop_back();
      continue;
    }
    PROJ_DB* child = &top.children[top.next++];
    const bool large = child->IsLarge();
    if (!large && top.smallRecorded) continue;
    TreeNode* node = RecordPattern(ctx, top.node, child);
    // Expand may push a frame: top is not used after it.
    if (large) Expand(ctx, child, node, top.childItems);
  }
}

}  // namespace

TreeNode* RecordPattern(MinerContext& ctx, TreeNode* parent, const PROJ_DB* db) {
  ctx.cursor = parent;
  ctx.carving.tree()->addSequence(db, &ctx.cursor, ctx.carving);
  TreeNode* node = ctx.cursor;
  // The only step back up: the cursor stays at the parent's node.
  ctx.cursor = parent;
  return node;
}

void MineRecorded(MinerContext& ctx, PROJ_DB* db, TreeNode* node, int items) {
  const std::size_t base = ctx.frames.size();
  Expand(ctx, db, node, items);
  MineFrames(ctx, base);
}

void PrefixSpan(MinerContext& ctx, PROJ_DB* db) {
  TreeNode* const at = ctx.cursor;
  MineRecorded(ctx, db, RecordPattern(ctx, at, db), PatternItems(*db));
  ctx.cursor = at;
}

void MineFirstLevel(MinerContext& ctx, PROJ_DB* records, int count) {
  MiningFrame frame;
  frame.children = records;
  frame.count = count;
  frame.childItems = 1;
  frame.smallRecorded = true;
  frame.node = ctx.cursor;
  frame.level = ctx.proj.CurrentLevel();
  if (!(ctx.handOn && ctx.handOn->Take(ctx, frame))) {
    for (int i = 0; i < count; ++i) {
      if (records[i].IsLarge()) {
        PrefixSpan(ctx, &records[i]);
        if (ctx.progress) ctx.progress->FirstLevelDone();
      }
    }
  }
  FreeChildren(ctx.proj, records, count);
}
