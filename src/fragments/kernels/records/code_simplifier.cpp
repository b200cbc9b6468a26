// The code simplifier: folds every term's parameter program into a node
// graph on the scratch stacks and writes it back in simplified form, either
// the zero marker alone with the whole constant value moved into the term's
// fixed part, or the folded tree in postfix order with a nonzero fixed part
// moved into the program.
//
// The output areas (target_*) are usually the very arrays that hold the
// node graph (xi32, xf64), at other positions: every node value is read
// through xi32/xf64 just before it is used and never kept across a write.
#include "frame/frame.hpp"
#include "kernels/common/runs.hpp"
#include "kernels/common/markers.hpp"
#include "kernels/common/opcodes.hpp"

namespace fragments::records {
namespace {

using namespace common::opcodes;

// One term's node graph and its working values.  Nodes are numbered in
// order of creation; node n has opcode xi32[treeop + n], value
// xf64[treeconst + n] and children xi32[childlist + k] for
// childptr[n] <= k < childptr[n+1]; the node stack holds the nodes standing
// for the values pushed so far, top last.
struct NodeGraph {
    I32 xi32;
    F64 xf64;
    int childlist, childptr, stack, treeconst, treeop;
    i32 stackdepth = 0;
    i32 treesize = 0;

    i32 op(i32 n) const { return xi32[add32(treeop, n)]; }
    double value(i32 n) const { return xf64[add32(treeconst, n)]; }
    bool is_constant(i32 n) const { return op(n) == op_const; }
    i32 first_child(i32 n) const { return xi32[add32(childptr, n)]; }
    i32 child_end(i32 n) const { return piece(xi32, childptr)[add32(n, 1)]; }
    i32 child(i32 k) const { return xi32[add32(childlist, k)]; }

    void push(i32 n) {
        xi32[add32(stack, stackdepth)] = n;
        stackdepth = add32(stackdepth, 1);
    }
    i32 pop() {
        stackdepth = sub32(stackdepth, 1);
        return xi32[add32(stack, stackdepth)];
    }

    // Opens node treesize with opcode k; the caller adds its value and
    // children, then closes it.
    i32 open(i32 k) {
        const i32 n = treesize;
        xi32[add32(treeop, n)] = k;
        return n;
    }
    void set_value(i32 n, double v) { xf64[add32(treeconst, n)] = v; }
    // Child c of the open node n, the nth so far.
    void set_child(i32 n, i32 nth, i32 c) { piece(xi32, childlist)[add32(first_child(n), nth)] = c; }
    void close(i32 n, i32 nchildren) {
        piece(xi32, childptr)[add32(n, 1)] = add32(first_child(n), nchildren);
        treesize = add32(n, 1);
    }

    i32 leaf(i32 k, double v) {
        const i32 n = open(k);
        set_value(n, v);
        close(n, 0);
        return n;
    }
    void push_constant(double v) { push(leaf(op_const, v)); }

    // Pushes x back and uses up one node number without making a node.
    void keep(i32 x) {
        push(x);
        const i32 n = treesize;
        piece(xi32, childptr)[add32(n, 1)] = first_child(n);
        treesize = add32(n, 1);
    }
};

// A new two-operand node (L, R) carrying the atom's constant, pushed.
void push_binary(NodeGraph& g, i32 op, double c, i32 l, i32 r) {
    const i32 n = g.open(op);
    g.set_value(n, c);
    g.set_child(n, 0, l);
    g.set_child(n, 1, r);
    g.close(n, 2);
    g.push(n);
}

// Opcode 3: (L, R) = (second, top).
void fold_add(NodeGraph& g, double c) {
    const i32 r = g.pop();
    const i32 l = g.pop();
    const bool lc = g.is_constant(l), rc = g.is_constant(r);
    if (lc && rc) {
        g.push_constant(g.value(l) + g.value(r));
    } else if (lc && g.value(l) == 0.0) {
        g.keep(r);
    } else if (rc && g.value(r) == 0.0) {
        g.keep(l);
    } else {
        push_binary(g, op_add, c, l, r);
    }
}

// Opcode 5: (L, R) = (second, top); a constant 0 on either side wins over
// a constant 1 on the other.
void fold_multiply(NodeGraph& g, double c) {
    const i32 r = g.pop();
    const i32 l = g.pop();
    const bool lc = g.is_constant(l), rc = g.is_constant(r);
    if (lc && rc) {
        g.push_constant(g.value(l) * g.value(r));
    } else if (lc && g.value(l) == 0.0) {
        g.push_constant(0.0);
    } else if (rc && g.value(r) == 0.0) {
        g.push_constant(0.0);
    } else if (rc && g.value(r) == 1.0) {
        g.keep(l);
    } else if (lc && g.value(l) == 1.0) {
        g.keep(r);
    } else {
        push_binary(g, op_multiply, c, l, r);
    }
}

// Opcodes 4 and 6: one operand, folded when constant.
void fold_unary(NodeGraph& g, i32 k) {
    const i32 x = g.pop();
    if (g.is_constant(x)) {
        const double v = g.value(x);
        g.push_constant(k == op_negate ? -v : 1.0 / v);
    } else {
        const i32 n = g.open(k);
        g.set_child(n, 0, x);
        g.close(n, 1);
        g.push(n);
    }
}

// Orders b[0..n-1] so that every constant node precedes every other node,
// by exchanging a non-constant from the front with the last constant found
// scanning from the back.
void constants_to_front(const NodeGraph& g, i32* b, i32 n) {
    i32 i = 0, k = n - 1;
    while (i < k) {
        if (g.is_constant(b[i])) {
            ++i;
            continue;
        }
        for (;;) {
            if (g.is_constant(b[k])) {
                const i32 t = b[i];
                b[i] = b[k];
                b[k] = t;
                ++i;
                --k;
                break;
            }
            --k;
            if (i >= k) break;
        }
    }
}

// Opcode 8 with 2 <= n <= depth: the n top values become one sum node (its
// operands topmost first, constants moved to the front), two or more
// constants folded into one leading constant, all-constant sums into a
// constant.  The operand buffer is heap scratch for this atom only.
void fold_sum(NodeGraph& g, i32 n) {
    Scratch<i32> buffer(n);
    i32* b = buffer.get();
    for (i32 k = 0; k < n; ++k) b[k] = g.pop();
    constants_to_front(g, b, n);
    i32 l = 0;
    while (l < n && g.is_constant(b[l])) ++l;
    double s = 0.0;
    for (i32 k = 0; k < l; ++k) s += g.value(b[k]);

    if (l >= 2 && l == n) {
        g.push_constant(s);
        return;
    }
    const i32 first = l >= 2 ? l : 0;  // first operand taken from b
    const i32 lead = l >= 2 ? 1 : 0;   // the folded constant, when there is one
    const i32 count = lead + (n - first);
    i32 folded = -1;
    if (lead) folded = g.leaf(op_const, s);
    const i32 node = g.open(op_sum);
    g.set_value(node, static_cast<double>(count));
    if (lead) g.set_child(node, 0, folded);
    for (i32 k = first; k < n; ++k) g.set_child(node, lead + (k - first), b[k]);
    g.close(node, count);
    g.push(node);
}

// Folds one atom; false when the atom fails (the graph is then unchanged).
bool fold_atom(NodeGraph& g, i32 op, double c) {
    switch (op) {
        case op_noop:
            return true;
        case op_param:
        case op_const:
            g.push(g.leaf(op, c));
            return true;
        case op_add:
        case op_multiply:
            if (g.stackdepth < 2) return false;
            if (op == op_add)
                fold_add(g, c);
            else
                fold_multiply(g, c);
            return true;
        case op_negate:
        case op_reciprocal:
            if (g.stackdepth < 1) return false;
            fold_unary(g, op);
            return true;
        case op_sum: {
            const i32 n = trunc_i32(c);
            if (n < 0 || n > g.stackdepth) return false;
            if (n == 0)
                g.push_constant(0.0);
            else if (n >= 2)
                fold_sum(g, n);
            return true;
        }
        default:
            return false;
    }
}

// Number of nodes in the tree below the node on the stack; the stack is the
// work list and is empty afterwards.
i32 count_tree(NodeGraph& g) {
    i32 count = 0;
    while (g.stackdepth > 0) {
        const i32 n = g.pop();
        count = add32(count, 1);
        const i32 end = g.child_end(n);
        for (i32 k = g.first_child(n); k < end; ++k) g.push(g.child(k));
    }
    return count;
}

// Writes the tree below the node on the stack in postfix order into the
// `size` atoms from target position p0.  Popping a node and pushing its
// children in child order visits the reversed postfix sequence, so nodes
// are written from the last atom backwards.  Every node pushed comes from
// the tree, so the stack never holds more entries than the tree has nodes.
void write_tree(NodeGraph& g, i32 size, I32 target_code, int target_code_base, F64 target_const,
                int target_const_base, i32 p0) {
    i32 p = add32(p0, size);
    while (g.stackdepth > 0) {
        const i32 n = g.pop();
        p = sub32(p, 1);
        const i32 op = g.op(n);
        const double v = (op == op_negate || op == op_reciprocal) ? 0.0 : g.value(n);
        target_code[add32(target_code_base, p)] = op;
        target_const[add32(target_const_base, p)] = v;
        const i32 end = g.child_end(n);
        for (i32 k = g.first_child(n); k < end; ++k) g.push(g.child(k));
    }
}

// Simplifies the programs of nnz terms, one after another, until a term
// fails; returns (end, error, stackdepth, treesize).  O(atoms) per term:
// a sum's operand scan is linear in its operand count, and the tree is
// written out in two walks over at most as many nodes as the term has atoms.
// Arguments:
//   code, code_consts (+ _base)            the input programs: opcodes and constants
//   ptr, ptr_base, nnz                     each term's program [ptr[t], ptr[t + 1]), for nnz terms
//   end, error                             the first term to simplify and the error slot (returned)
//   xi32, xf64                             the scratch stacks holding the node graph:
//     treeop, treeconst                      each node's opcode and value
//     childlist, childptr                    each node's children
//     stack, stackdepth, treesize            the node stack, its depth and the node count (returned)
//   target_code, target_const, target_ptr  the simplified programs and their pointers (+ _base)
//   fixterm, fixterm_base                  each term's folded constant part
std::tuple<int, int, int, int> simplify_code(int childlist, int childptr, CI32 code, int code_base,
                                              CF64 code_consts, int code_consts_base, int end, int error,
                                              F64 fixterm, int fixterm_base, int nnz, CI32 ptr, int ptr_base,
                                              int stack, int stackdepth, I32 target_code, int target_code_base,
                                              F64 target_const, int target_const_base, I32 target_ptr,
                                              int target_ptr_base, int treeconst, int treeop, int treesize,
                                              F64 xf64, I32 xi32) {
    NodeGraph g{.xi32 = xi32, .xf64 = xf64, .childlist = childlist, .childptr = childptr, .stack = stack,
                .treeconst = treeconst, .treeop = treeop, .stackdepth = stackdepth, .treesize = treesize};
    for (int t = 0; t < nnz && error < 0; ++t) {
        const auto [a0, a1] = common::run_of(piece(ptr, ptr_base), t);
        g.stackdepth = 0;
        g.treesize = 0;
        xi32[childptr] = 0;
        const i32 natoms = sub32(a1, a0);
        // Opcode slots that no node takes keep the int32 marker; no kernel
        // reads them, the host may.
        for (i32 k = 0; k < natoms; ++k) xi32[add32(treeop, k)] = common::kUnsetInt32;

        for (i32 a = a0; a < a1; ++a) {
            const i32 op = code[add32(code_base, a)];
            const double c = code_consts[add32(code_consts_base, a)];
            if (!fold_atom(g, op, c)) error = a;
        }
        if (error >= 0) break;
        if (g.stackdepth != 1) {
            // A program that does not leave exactly one value reports the
            // node count reached, not an atom position.
            error = g.treesize;
            break;
        }

        const i32 root = g.xi32[add32(g.stack, 0)];
        const i32 fix_at = add32(fixterm_base, t);
        if (g.is_constant(root)) {
            fixterm[fix_at] = fixterm[fix_at] + g.value(root);
            target_code[add32(target_code_base, end)] = op_zero_marker;
            target_const[add32(target_const_base, end)] = 0.0;
            end = add32(end, 1);
        } else {
            const i32 size = count_tree(g);
            g.push(root);
            write_tree(g, size, target_code, target_code_base, target_const, target_const_base, end);
            end = add32(end, size);
            const double f = fixterm[fix_at];
            if (nonzero(f)) {
                target_code[add32(target_code_base, end)] = op_const;
                target_const[add32(target_const_base, end)] = f;
                piece(target_code, target_code_base)[add32(end, 1)] = op_add;
                piece(target_const, target_const_base)[add32(end, 1)] = 0.0;
                end = add32(end, 2);
                fixterm[fix_at] = 0.0;
            }
        }
        piece(target_ptr, target_ptr_base)[add32(t, 1)] = end;
    }
    return {end, error, g.stackdepth, g.treesize};
}

}  // namespace
}  // namespace fragments::records

using namespace fragments::records;

FRAGMENTS_KERNEL(380, "iiOiOiiiOiiOiiiOiOiOiiiiOO", simplify_code,
                 childlist, childptr, code, code_base, code_consts, code_consts_base, end, error, fixterm,
                 fixterm_base, nnz, ptr, ptr_base, stack, stackdepth, target_code, target_code_base, target_const,
                 target_const_base, target_ptr, target_ptr_base, treeconst, treeop, treesize, xf64, xi32);
