// Solution values read back for the host's objects, resets of solution
// ranges, and the current parameter values.
//
// A row finds its value through its slack link: a matrix entry (link < 0),
// a linear slack variable (link > 0) or the row itself (link 0).  A variable
// of a view is a signed variable index: native variable k > 0, flat entry
// position -k-1 where matrix entries are taken, and 0.0 for variable 0,
// which carries constants.  Each gather writes res[off + i] for i < n.
#include "frame/frame.hpp"
#include "signed_links.hpp"

namespace fragments::model {
namespace {

// ------------------------------------------------------------ value gathers

// Dual values of the listed rows.  flag selects the side: nonzero gives the
// matrix entry's bars or the row's slc, zero gives -bars or the row's -suc;
// a linear slack gives slx - sux of its variable either way.
void row_dual_values(CF64 bars, int flag, int n, CI64 natconmap_slackidx, CI32 nativeidxs, int off, F64 res, CF64 slc,
                     CF64 slx, CF64 suc, CF64 sux) {
    for (i32 i = 0; i < n; ++i) {
        const i32 c = nativeidxs[i];
        const i64 k = natconmap_slackidx[c];
        f64 value;
        if (k < 0) {
            const i64 p = entry_position(k);
            value = flag != 0 ? bars[p] : -bars[p];
        } else if (k > 0) {
            const i64 s = slack_variable(k);
            value = slx[s] - sux[s];
        } else {
            value = flag != 0 ? slc[c] : -suc[c];
        }
        res[add32(off, i)] = value;
    }
}

// Activities of the listed rows: barx of the matrix entry, xx of the slack
// variable, or xc of the row.
void row_activities(CF64 barx, int n, CI64 natconmap_slackidx, CI32 nativeidxs, int off, F64 res, CF64 xc, CF64 xx) {
    for (i32 i = 0; i < n; ++i) {
        const i32 c = nativeidxs[i];
        const i64 k = natconmap_slackidx[c];
        f64 value;
        if (k < 0)
            value = barx[entry_position(k)];
        else if (k > 0)
            value = xx[slack_variable(k)];
        else
            value = xc[c];
        res[add32(off, i)] = value;
    }
}

// Values of native variables: xx[k] for k > 0, 0.0 otherwise (variable 0
// and matrix entries).
void variable_values(int n, CI64 nativeidxs, int off, F64 res, CF64 xx) {
    for (i32 i = 0; i < n; ++i) {
        const i64 k = nativeidxs[i];
        res[add32(off, i)] = k > 0 ? xx[k] : 0.0;
    }
}

// The same negated: -xx[k] for k > 0, 0.0 otherwise.
void negated_variable_values(int n, CI64 nativeidxs, int off, F64 res, CF64 xx) {
    for (i32 i = 0; i < n; ++i) {
        const i64 k = nativeidxs[i];
        res[add32(off, i)] = k > 0 ? -xx[k] : 0.0;
    }
}

// Values of variables that may be matrix entries: xx[k] for k > 0,
// barx[-k-1] for k < 0, 0.0 for variable 0.
void variable_or_entry_values(CF64 barx, int n, CI64 nativeidxs, int off, F64 res, CF64 xx) {
    for (i32 i = 0; i < n; ++i) {
        const i64 k = nativeidxs[i];
        f64 value = 0.0;
        if (k > 0)
            value = xx[k];
        else if (k < 0)
            value = barx[entry_position(k)];
        res[add32(off, i)] = value;
    }
}

// ------------------------------------------------------- parameter values

// res[k] = param_value[idxs[k]] over the whole list (None: empty).
void get_parameter_values(CI32 idxs, CF64 param_value, F64 res) {
    for (i32 k = 0; k < idxs.n; ++k) res[k] = param_value[idxs[k]];
}

// param_value[idxs[k]] = vals[k] in list order, so a repeated index keeps
// the later value.
void set_parameter_values(CI32 idxs, F64 param_value, CF64 vals) {
    for (i32 k = 0; k < idxs.n; ++k) param_value[idxs[k]] = vals[k];
}

// ---------------------------------------------------------- solution resets

// Entries start .. end-1 of four arrays set to 0.0, all four at i before
// i+1.
void zero_four(int end, F64 a, int start, F64 b, F64 c, F64 d) {
    for (i32 i = start; i < end; ++i) {
        a[i] = 0.0;
        b[i] = 0.0;
        c[i] = 0.0;
        d[i] = 0.0;
    }
}

// The same, returning end: where a following reset starts.
int zero_four_to_end(int end, F64 a, int start, F64 b, F64 c, F64 d) {
    zero_four(end, a, start, b, c, d);
    return end;
}

// Variable values and both duals of a variable range.
void zero_variable_values(int end, F64 slx, int start, F64 sux, F64 xx) {
    for (i32 i = start; i < end; ++i) {
        slx[i] = 0.0;
        sux[i] = 0.0;
        xx[i] = 0.0;
    }
}

void zero_one(int end, F64 a, int start) {
    for (i32 i = start; i < end; ++i) a[i] = 0.0;
}

int zero_one_to_end(int end, F64 a, int start) {
    zero_one(end, a, start);
    return end;
}

}  // namespace
}  // namespace fragments::model

using namespace fragments::model;

FRAGMENTS_KERNEL(10, "OiiOOiOOOOO", row_dual_values,
                 bars, flag, n, natconmap_slackidx, nativeidxs, off, res, slc, slx, suc, sux);
FRAGMENTS_KERNEL(11, "OiOOiOOO", row_activities, barx, n, natconmap_slackidx, nativeidxs, off, res, xc, xx);
FRAGMENTS_KERNEL(12, "iOiOO", variable_values, n, nativeidxs, off, res, xx);
FRAGMENTS_KERNEL(13, "iOiOO", negated_variable_values, n, nativeidxs, off, res, xx);
FRAGMENTS_KERNEL(14, "OiOiOO", variable_or_entry_values, barx, n, nativeidxs, off, res, xx);
FRAGMENTS_KERNEL(109, "OOO", get_parameter_values, idxs, param_value, res);
FRAGMENTS_KERNEL(110, "OOO", set_parameter_values, idxs, param_value, vals);
FRAGMENTS_KERNEL(138, "iOiOOO", zero_four_to_end, end, slx, start, sux, xx, yx);
FRAGMENTS_KERNEL(139, "iOiOO", zero_variable_values, end, slx, start, sux, xx);
FRAGMENTS_KERNEL(140, "iOiOOO", zero_four_to_end, end, slc, start, suc, xc, y);
FRAGMENTS_KERNEL(141, "iOiOOO", zero_four, end, slc, start, suc, xc, y);
FRAGMENTS_KERNEL(142, "iOi", zero_one_to_end, end, snx, start);
FRAGMENTS_KERNEL(143, "iOi", zero_one, end, snx, start);
