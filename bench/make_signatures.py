#!/usr/bin/env python3
"""Writes a signature database of realistic size into DIR for ClamAV:

  bench.hdb   2,000,000 hash signatures (random MD5, size, name)
  bench.ndb     200,000 body signatures (random 12-40-byte patterns, any file)

about a quarter of ClamAV's real count. A real database cannot be fetched
here; this one makes loading and matching cost what they cost at that
scale. Deterministic (fixed seed).

  make_signatures.py DIR [HASHES] [BODIES]
"""
import os
import random
import sys


def main():
    root = sys.argv[1]
    hashes = int(sys.argv[2]) if len(sys.argv) > 2 else 2_000_000
    bodies = int(sys.argv[3]) if len(sys.argv) > 3 else 200_000
    rng = random.Random(20250101)
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "bench.hdb"), "w") as f:
        lines = []
        for i in range(hashes):
            lines.append("%032x:%d:Bench.Hash.%d\n" % (rng.getrandbits(128), rng.randint(64, 8 << 20), i))
            if len(lines) == 100_000:
                f.write("".join(lines))
                lines = []
        f.write("".join(lines))
    with open(os.path.join(root, "bench.ndb"), "w") as f:
        for i in range(bodies):
            pattern = rng.randbytes(rng.randint(12, 40)).hex()
            f.write("Bench.Body.%d:0:*:%s\n" % (i, pattern))


if __name__ == "__main__":
    main()
