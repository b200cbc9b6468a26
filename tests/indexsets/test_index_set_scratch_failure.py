"""Kernels that take scratch memory raise MemoryError, leaving the host's
arrays untouched, when the memory cannot be had.  Run in a child process
whose address space is capped just above what it already uses."""
import sys
import textwrap

import pytest

from support.child import last_line

CHILD = textwrap.dedent(
    """
    import resource, sys
    import numpy as np
    from support.kernel_signatures import call
    from support.stacks import I64_FILL

    idxs, sp = np.full(2, I64_FILL), np.full(2, I64_FILL)
    out = np.full(2, I64_FILL)
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
    raised = []
    try:  # transpose: 2^30 + 1 int32 column counters
        call(169, idxs=idxs, nativeidxs=np.array([1, 2], np.int64), shape=np.array([1, 1 << 30], np.int32), sp=sp,
             sparsity=np.array([0, 1], np.int64))
    except MemoryError:
        raised.append(169)
    try:  # dense box slice: three arrays of nd int32 entries
        call(186, first=None, last=None, nativeidxs=None, nd=1 << 29, shape=None, sliceidxs=out, slicesize=1)
    except MemoryError:
        raised.append(186)
    untouched = all((a == I64_FILL).all() for a in (idxs, sp, out))
    print(raised, untouched)
    """
)


@pytest.mark.slow  # a fresh interpreter
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc and RLIMIT_AS")
def test_scratch_failure_raises_memory_error():
    assert last_line(CHILD, timeout=60) == "[169, 186] True"
