// Row-by-row accumulation for the products of a sparse expression with a
// sparse constant matrix: a walk whose cost follows the result.
//
// The literal walks (walk_sparse_rows for E·M, walk_sparse_columns for M·E)
// merge every row run of one operand with every column run of the other,
// Θ(rows · columns) merges whatever the output.  Here each row of the left
// operand looks up only the rows of the right operand it meets (bisection
// of a row-major index), files the matched pairs by result column, and
// emits the touched columns in ascending order, each with its pairs in
// ascending inner index: exactly the calls, in exactly the order, that the
// literal walk makes.
//
// That equality needs the inputs the products are specified for: the
// sparse operand's flat indexes strictly increasing and non-negative, M in
// finished row-major form, the column order a valid stable order of its
// keys.  Each accumulation checks this first in one linear pass and returns
// false (the caller then runs the literal walk) when a check fails or its
// working memory cannot be had; it makes no call before it has both.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "frame/frame.hpp"
#include "kernels/products/scaled_copy.hpp"

namespace fragments::products {

// Working memory: per result column its slot among the touched columns
// (0: untouched) and a bit, per touched column the first and last of its
// pairs, and the matched pairs of one row, chained column by column.
class PairFile {
public:
    struct Pair {
        i32 element, entry, next;
    };

    PairFile(i64 ncols, i64 npairs)
        : slot_(static_cast<i32*>(std::calloc(slots(ncols), sizeof(i32)))),
          touched_(static_cast<i32*>(std::malloc(slots(ncols) * sizeof(i32)))),
          ends_(static_cast<End*>(std::malloc(slots(ncols) * sizeof(End)))),
          bits_(static_cast<std::uint64_t*>(std::calloc(slots(ncols) / 64 + 1, sizeof(std::uint64_t)))),
          pairs_(static_cast<Pair*>(std::malloc(slots(npairs) * sizeof(Pair)))) {}
    PairFile(const PairFile&) = delete;
    PairFile& operator=(const PairFile&) = delete;
    ~PairFile() {
        std::free(slot_);
        std::free(touched_);
        std::free(ends_);
        std::free(bits_);
        std::free(pairs_);
    }

    bool ready() const { return slot_ && touched_ && ends_ && bits_ && pairs_; }

    // One row: pairs(file) calls file(column, element, entry) for every
    // matched pair, within each column in ascending inner index; then
    // met(element, entry) runs for each pair, column by column in ascending
    // order, and closed(column) after each column's pairs.  A size pass,
    // whose counts do not depend on the order (Ordered = false), gets the
    // same calls in the order the pairs come, each column closed at the end.
    template <bool Ordered, class Pairs, class Met, class Closed>
    void row(Pairs pairs, Met met, Closed closed) {
        i32 touched = 0;
        if constexpr (!Ordered) {
            pairs([&](i32 col, i32 element, i32 entry) {
                if (slot_[col] == 0) {
                    slot_[col] = 1;
                    touched_[touched++] = col;
                }
                met(element, entry);
            });
            for (i32 t = 0; t < touched; ++t) {
                closed(touched_[t]);
                slot_[touched_[t]] = 0;
            }
            return;
        }
        i32 low = INT32_MAX, high = -1;  // the words of the touched bits
        i32 n = 0;
        pairs([&](i32 col, i32 element, i32 entry) {
            i32 s = slot_[col];
            if (s == 0) {
                s = slot_[col] = ++touched;
                touched_[s - 1] = col;
                ends_[s - 1].first = n;
                bits_[col >> 6] |= std::uint64_t{1} << (col & 63);
                low = std::min(low, col >> 6);
                high = std::max(high, col >> 6);
            } else {
                pairs_[ends_[s - 1].last].next = n;
            }
            ends_[s - 1].last = n;
            pairs_[n++] = {element, entry, -1};
        });
        if (touched == 0) return;
        order_touched(touched, low, high);
        for (i32 t = 0; t < touched; ++t) {
            const i32 col = touched_[t];
            for (i32 p = ends_[slot_[col] - 1].first; p >= 0; p = pairs_[p].next) met(pairs_[p].element, pairs_[p].entry);
            closed(col);
        }
        for (i32 t = 0; t < touched; ++t) slot_[touched_[t]] = 0;
    }

private:
    struct End {
        i32 first, last;
    };

    static std::size_t slots(i64 n) { return static_cast<std::size_t>(n > 0 ? n : 1); }

    // Touched columns ascending, their bits cleared: read off the bits when
    // their words are few against the columns, sorted otherwise.
    void order_touched(i32 touched, i32 low, i32 high) {
        if (i64{high} - low < 4 * i64{touched}) {
            i32 t = 0;
            for (i32 w = low; w <= high; ++w)
                for (std::uint64_t b = bits_[w]; b; b &= b - 1) touched_[t++] = (w << 6) | __builtin_ctzll(b);
            for (i32 w = low; w <= high; ++w) bits_[w] = 0;
            return;
        }
        std::sort(touched_, touched_ + touched);
        for (i32 t = 0; t < touched; ++t) bits_[touched_[t] >> 6] = 0;
    }

    i32* slot_;
    i32* touched_;
    End* ends_;
    std::uint64_t* bits_;
    Pair* pairs_;
};

// First k in [lo, hi) with key(k) >= target (key ascending), by bisection;
// the midpoint is formed in 64 bits.
template <class Key>
inline i32 first_not_below(i32 lo, i32 hi, i64 target, Key key) {
    while (lo < hi) {
        const i32 mid = static_cast<i32>((i64{lo} + hi) / 2);
        if (key(mid) < target)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Where each row starts in n items sorted by row (row(k) ascending): start
// pointers built once when the rows span little more than the items, and
// bisection otherwise (or when the pointers' memory cannot be had).
template <class Row>
class RowIndex {
public:
    RowIndex(i32 n, Row row) : n_(n), row_(row) {
        if (n <= 0) return;
        const i64 first = row(0), last = row(n - 1);
        if (first < 0 || last - first > 4 * i64{n} + 1024) return;
        first_ = first;
        nrows_ = last - first + 1;
        start_ = static_cast<i32*>(std::malloc(static_cast<std::size_t>(nrows_ + 1) * sizeof(i32)));
        if (!start_) return;
        i64 r = first;
        start_[0] = 0;
        for (i32 k = 0; k < n; ++k)
            for (const i64 rk = row(k); r < rk; ++r) start_[r - first + 1] = k;
        for (; r <= last; ++r) start_[r - first + 1] = n;
    }
    RowIndex(const RowIndex&) = delete;
    RowIndex& operator=(const RowIndex&) = delete;
    ~RowIndex() { std::free(start_); }

    // [begin, end) of the items in row r.
    void range(i64 r, i32& begin, i32& end) const {
        if (start_) {
            if (r < first_ || r >= first_ + nrows_) {
                begin = end = 0;
                return;
            }
            begin = start_[r - first_];
            end = start_[r - first_ + 1];
            return;
        }
        begin = first_not_below(0, n_, r, row_);
        end = begin;
        while (end < n_ && row_(end) == r) ++end;
    }

private:
    i32 n_;
    Row row_;
    i64 first_ = 0, nrows_ = 0;
    i32* start_ = nullptr;
};

// M in finished row-major form: (msubi, msubj) strictly increasing.  Also
// gives the column count spanned by msubj (its largest entry + 1), or -1
// when an entry is negative.
inline bool matrix_finished(int mnnz, CI32 msubi, CI32 msubj, i64& ncols) {
    i64 largest = -1;
    for (i32 k = 0; k < mnnz; ++k) {
        if (msubj[k] < 0) return false;
        largest = std::max<i64>(largest, msubj[k]);
        if (k > 0 && (msubi[k] < msubi[k - 1] || (msubi[k] == msubi[k - 1] && msubj[k] <= msubj[k - 1])))
            return false;
    }
    ncols = largest + 1;
    return true;
}

// Flat indexes sp[x] for x in [x0, x1) strictly increasing and non-negative.
inline bool flat_indexes_increasing(Piece<const i64> sp, i32 x0, i32 x1) {
    i64 prev = -1;
    for (i32 x = x0; x < x1; ++x) {
        if (sp[x] <= prev) return false;
        prev = sp[x];
    }
    return true;
}

// E·M with a sparse E from element x0 on.  With the contract checked and
// the memory had, makes the calls walk_sparse_rows makes (in its order when
// Ordered), sets `end` to
// nelem and returns true; otherwise returns false having called nothing.
template <bool Ordered, class Met, class Closed>
inline bool accumulate_rows_times_matrix(int dim1, int mnnz, int morder, CI32 msubi, CI32 msubj, int nelem, int sp,
                                         CI64 wi64, CI32 xi32, i32 x0, i32& end, Met met, Closed closed) {
    if (x0 >= nelem || dim1 <= 0 || mnnz <= 0) return false;
    const auto flat = piece(wi64, sp);
    const auto order = piece(xi32, morder);
    i64 ncols = 0;
    if (!flat_indexes_increasing(flat, x0, nelem) || !matrix_finished(mnnz, msubi, msubj, ncols)) return false;
    // The entry list: a stable order of M's entries by column.
    for (i32 p = 0; p < mnnz; ++p) {
        const i32 m = order[p];
        if (m < 0 || m >= mnnz) return false;
        if (p > 0) {
            const i32 prev = order[p - 1];
            if (msubj[m] < msubj[prev] || (msubj[m] == msubj[prev] && m <= prev)) return false;
        }
    }
    // A row run of E meets each entry of M at most once (its columns differ).
    PairFile file(ncols, mnnz);
    if (!file.ready()) return false;
    const RowIndex rows_of_m(mnnz, [&](i32 k) { return i64{msubi[k]}; });
    while (x0 < nelem) {
        const i64 row = div64(flat[x0], dim1);
        const i64 base = mul64(row, dim1);
        const i64 next = add64(base, dim1);
        i32 x1 = x0 + 1;
        while (x1 < nelem && flat[x1] < next) ++x1;
        file.template row<Ordered>(
            [&](auto&& file_pair) {
                for (i32 x = x0; x < x1; ++x) {
                    i32 m0 = 0, m1 = 0;
                    rows_of_m.range(sub64(flat[x], base), m0, m1);  // E's column: M's row
                    for (i32 m = m0; m < m1; ++m) file_pair(msubj[m], x, m);
                }
            },
            met, [&](i32 col) { closed(row, col); });
        x0 = x1;
    }
    end = x0;
    return true;
}

// M·E with a sparse E read through its column order.  With the contract
// checked and the memory had, makes the calls walk_sparse_columns makes (in
// its order when Ordered) and
// returns true; otherwise returns false having called nothing.
template <bool Ordered, class Met, class Closed>
inline bool accumulate_matrix_times_columns(int dim1, int eorder, int eptr, int mnnz, CI32 msubi, CI32 msubj,
                                            int sp, CI64 wi64, CI32 xi32, Met met, Closed closed) {
    if (dim1 <= 0 || mnnz <= 0) return false;
    i64 ncols = 0;
    if (!matrix_finished(mnnz, msubi, msubj, ncols)) return false;
    const auto flat = piece(wi64, sp);
    const auto order = piece(xi32, eorder);
    const auto start = piece(xi32, eptr);
    // The column order: start pointers from 0 to n, each column's run
    // listing the elements of that column in ascending order, which makes
    // it a permutation of E's elements 0 .. n-1.
    if (start[0] != 0) return false;
    for (i32 c = 0; c < dim1; ++c)
        if (start[c + 1] < start[c]) return false;
    const i32 n = start[dim1];
    if (!flat_indexes_increasing(flat, 0, n)) return false;
    for (i32 c = 0; c < dim1; ++c) {
        const i32 y1 = start[c + 1];
        for (i32 y = start[c]; y < y1; ++y) {
            const i32 x = order[y];
            if (x < 0 || x >= n || rem64(flat[x], dim1) != c) return false;
            if (y > start[c] && x <= order[y - 1]) return false;
        }
    }
    // A row run of M meets each element of E at most once (its columns differ).
    PairFile file(dim1, n);
    if (!file.ready()) return false;
    const RowIndex rows_of_e(n, [&](i32 x) { return div64(flat[x], dim1); });
    i32 p = 0;
    while (p < mnnz) {
        const i32 row = msubi[p];
        i32 q = p + 1;
        while (q < mnnz && msubi[q] == row) ++q;
        file.template row<Ordered>(
            [&](auto&& file_pair) {
                for (i32 k = p; k < q; ++k) {
                    const i64 base = mul64(msubj[k], dim1);  // E's row msubj[k]
                    i32 x0 = 0, x1 = 0;
                    rows_of_e.range(msubj[k], x0, x1);
                    for (i32 x = x0; x < x1; ++x) file_pair(low32(sub64(flat[x], base)), x, k);
                }
            },
            met, [&](i32 col) { closed(row, col); });
        p = q;
    }
    return true;
}

// The pair-merge grid of the variable-matrix products: every run of the
// left operand (rows 0 .. nrows-1, run(a, begin, end)) merged with every run
// of the right one (columns 0 .. ncols-1), each merge matching equal keys;
// met(i, q) for each match of left position i and right position q, and
// closed(a, b) after a (row, column) pair with a match.  The literal grid
// costs nrows · ncols merges.
//
// With the keys strictly increasing inside every run (checked first in one
// linear pass), each left position meets at most one position of each
// right run, so filing the right positions by key once per call, and each
// left row's matches by column, makes the same calls in the same order.
// Returns false, having called nothing, when a check fails or the working
// memory cannot be had.
template <bool Ordered, class LeftRun, class LeftKey, class RightRun, class RightKey, class Met, class Closed>
inline bool accumulate_grid(i32 nrows, LeftRun left_run, LeftKey left_key, i32 ncols, RightRun right_run,
                            RightKey right_key, Met met, Closed closed) {
    if (nrows <= 0 || ncols <= 0) return false;
    const auto increasing = [](i32 begin, i32 end, auto key) {
        for (i32 i = begin + 1; i < end; ++i)
            if (key(i) <= key(i - 1)) return false;
        return true;
    };
    i64 occurrences = 0, low = INT32_MAX, high = INT32_MIN;
    for (i32 b = 0; b < ncols; ++b) {
        i32 q0 = 0, q1 = 0;
        right_run(b, q0, q1);
        if (!increasing(q0, q1, right_key)) return false;
        for (i32 q = q0; q < q1; ++q) {
            low = std::min<i64>(low, right_key(q));
            high = std::max<i64>(high, right_key(q));
        }
        if (q1 > q0) occurrences += q1 - q0;
    }
    for (i32 a = 0; a < nrows; ++a) {
        i32 i0 = 0, i1 = 0;
        left_run(a, i0, i1);
        if (!increasing(i0, i1, left_key)) return false;
    }
    if (occurrences == 0) return true;  // no right run holds anything: no call
    if (high - low > 4 * occurrences + 1024 || occurrences > INT32_MAX) return false;
    // The right positions filed by key (stable: columns ascending within a key).
    const i64 nkeys = high - low + 1;
    struct Occurrence {
        i32 column, position;
    };
    auto* start = static_cast<i32*>(std::calloc(static_cast<std::size_t>(nkeys + 1), sizeof(i32)));
    auto* filed = static_cast<Occurrence*>(std::malloc(static_cast<std::size_t>(occurrences) * sizeof(Occurrence)));
    PairFile file(ncols, occurrences);
    const bool ready = start && filed && file.ready();
    if (ready) {
        for (i32 b = 0; b < ncols; ++b) {
            i32 q0 = 0, q1 = 0;
            right_run(b, q0, q1);
            for (i32 q = q0; q < q1; ++q) ++start[right_key(q) - low + 1];
        }
        for (i64 k = 0; k < nkeys; ++k) start[k + 1] += start[k];
        for (i32 b = 0; b < ncols; ++b) {
            i32 q0 = 0, q1 = 0;
            right_run(b, q0, q1);
            for (i32 q = q0; q < q1; ++q) filed[start[right_key(q) - low]++] = {b, q};
        }
        // start[k] is now the end of key k's occurrences; key k begins where key k-1 ends.
        for (i32 a = 0; a < nrows; ++a) {
            i32 i0 = 0, i1 = 0;
            left_run(a, i0, i1);
            file.template row<Ordered>(
                [&](auto&& file_pair) {
                    for (i32 i = i0; i < i1; ++i) {
                        const i64 key = left_key(i);
                        if (key < low || key > high) continue;
                        const i32 e = start[key - low];
                        for (i32 o = key == low ? 0 : start[key - low - 1]; o < e; ++o)
                            file_pair(filed[o].column, i, filed[o].position);
                    }
                },
                met, [&](i32 b) { closed(a, b); });
        }
    }
    std::free(start);
    std::free(filed);
    return ready;
}

// The grid itself: accumulated by key when the runs are in order, the
// literal rows × columns merges otherwise.
template <bool Ordered, class LeftRun, class LeftKey, class RightRun, class RightKey, class Met, class Closed>
inline void walk_grid(i32 nrows, LeftRun left_run, LeftKey left_key, i32 ncols, RightRun right_run,
                      RightKey right_key, Met met, Closed closed) {
    if (accumulate_grid<Ordered>(nrows, left_run, left_key, ncols, right_run, right_key, met, closed)) return;
    for (i32 a = 0; a < nrows; ++a) {
        i32 i0, i1;
        left_run(a, i0, i1);
        for (i32 b = 0; b < ncols; ++b) {
            i32 q0, q1;
            right_run(b, q0, q1);
            if (merge_equal_keys(i0, i1, q0, q1, left_key, right_key, met)) closed(a, b);
        }
    }
}

}  // namespace fragments::products
