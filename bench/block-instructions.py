#!/usr/bin/env python3
"""Per-block instruction counts from the callgrind dumps IdleBlocks writes under valgrind.

    python3 bench/block-instructions.py DIR BLOCK

DIR holds cg.out.N (one dump per block, in order); BLOCK is the block size in samples. The first
half second of blocks (the processor settling in) is left out, as the benchmark does for times.
Prints the median, 99.9th percentile and worst block in instructions, and the worst over the median.
"""
import glob
import os
import re
import sys


def main():
    folder, block = sys.argv[1], int(sys.argv[2])
    counts = []
    for path in glob.glob(os.path.join(folder, "cg.out.*")):
        match = re.search(r"\.(\d+)$", path)
        if not match:
            continue
        with open(path) as f:
            total = next((int(line.split()[1]) for line in f if line.startswith(("summary:", "totals:"))), None)
        if total is not None and total > 0:
            counts.append((int(match.group(1)), total))
    counts.sort()
    values = sorted(total for _, total in counts[int(0.5 * 48000 / block):])
    if not values:
        sys.exit("no dumps in " + folder)
    median = values[len(values) // 2]
    p999 = values[min(len(values) - 1, int(0.999 * len(values)))]
    print(f"blocks {len(values)}  median {median}  p99.9 {p999}  worst {values[-1]}  "
          f"p99.9/median {p999 / median:.2f}  worst/median {values[-1] / median:.2f}")


if __name__ == "__main__":
    main()
