// Doubly linked chains of node numbers in the host's `next` and `prev`
// arrays (-1, tested as any negative value, for no node).  A run is nnode
// consecutive nodes of a chain from node `lead`.  The kernels link ranges of
// nodes, walk to the end of a run, write a run out and move a run to the
// front of another chain; they keep no head, and node numbers and counts
// are trusted (no cycle or range checks).  Each walk is O(nnode).
#include <tuple>

#include "frame/frame.hpp"

namespace fragments::model {
namespace {

// next[k] = k+1 and prev[k+1] = k for begin <= k < end-1; the ends of the
// range are left to the host.
void link_range(int begin, int end, I32 next, I32 prev) {
    for (i64 k = begin; k < i64{end} - 1; ++k) {
        next[k] = static_cast<i32>(k + 1);
        prev[k + 1] = static_cast<i32>(k);
    }
}

// The first n nodes linked in order.
void link_first(int n, I32 next, I32 prev) { link_range(0, n, next, prev); }

// The last node of the run, and the largest of maxv and the nodes passed
// after lead (lead itself counts only through maxv).
std::tuple<int, int> run_end_and_maximum(int lead, int maxv, CI32 next, int nnode) {
    i32 node = lead;
    i32 m = maxv;
    for (i32 k = 1; k < nnode; ++k) {
        node = next[node];
        if (node > m) m = node;
    }
    return {node, m};
}

// The last node of the run (lead for nnode <= 1).
int run_end(int lead, CI32 next, int nnode) {
    i32 node = lead;
    for (i32 k = 1; k < nnode; ++k) node = next[node];
    return node;
}

// target[pos + k] = the k-th node of the run; returns the node after it.
int write_run(int lead, CI32 next, int nnode, int pos, I32 target) {
    const auto out = piece(target, pos);
    i32 node = lead;
    for (i32 k = 0; k < nnode; ++k) {
        out[k] = node;
        node = next[node];
    }
    return node;
}

void write_run_only(int lead, CI32 next, int nnode, int pos, I32 target) { write_run(lead, next, nnode, pos, target); }

// Unlink the run from its chain and splice it in front of the chain whose
// first node is head (-1: empty).  Both neighbours are read before any
// write.  Returns the receiving chain's new head and node count; the source
// chain's head is the host's to update when the run began it.
std::tuple<int, int> move_run_to_front(int head, int lead, I32 next, int nlinked, int nnode, I32 prev) {
    const i32 last = run_end(lead, next, nnode);
    const i32 before = prev[lead];
    const i32 after = next[last];
    if (before >= 0) next[before] = after;
    if (after >= 0) prev[after] = before;
    prev[lead] = -1;
    next[last] = head;
    if (head >= 0) prev[head] = last;
    return {lead, add32(nlinked, nnode)};
}

}  // namespace
}  // namespace fragments::model

using namespace fragments::model;

FRAGMENTS_KERNEL(630, "iOO", link_first, n, next, prev);
FRAGMENTS_KERNEL(631, "iiOiiO", move_run_to_front, head, lead, next, nlinked, nnode, prev);
FRAGMENTS_KERNEL(632, "iOiiO", write_run, lead, next, nnode, pos, target);
FRAGMENTS_KERNEL(633, "iOiiO", write_run_only, lead, next, nnode, pos, target);
FRAGMENTS_KERNEL(634, "iiOi", run_end_and_maximum, lead, maxv, next, nnode);
FRAGMENTS_KERNEL(635, "iOi", run_end, lead, next, nnode);
FRAGMENTS_KERNEL(636, "iiOO", link_range, begin, end, next, prev);
