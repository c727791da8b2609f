// The report in passes over chunks of the tree, on a team's threads.
//
// The report's work takes three passes, so that the two costly ones run on
// several threads:
// 1. figures: each node's common ids (ReportFigures), which depend on its
//    path alone; each node keeps its SupOp;
// 2. partners: LinkAll, on one thread (PartnerLinks);
// 3. lines: each node with one, in line order, written by one thread as the
//    others make them.
// Passes 1 and 3 walk the tree in chunks: runs of consecutive siblings'
// subtrees, or a node alone whose subtree is too large for one chunk and is
// split into later chunks. A chunk's nodes lie together both in walk order
// (where a node comes before its subtree) and in line order (after it).
#pragma once

#include "report/ReportWalk.h"

class ReportWriter;
class ThreadTeam;
struct ReportSummary;
struct ReportTables;

// The pattern lines of the whole tree to out, the lines the walk on one
// thread writes, byte for byte, and its missing-opposed lines to messages
// (all of them, after pass 1); adds the lines and the nodes without figures
// to *summary, the time of passes 1 and 2 to its timeMeasure, of pass 3 to
// its timeDisplay. Each pass meets tables.control's stop once per chunk;
// then throws RunStopped once every thread is back.
void WalkInPasses(ReportWriter& out, ThreadTeam& team, const ReportTables& tables, const ReportMessages& messages,
                  ReportSummary* summary);
