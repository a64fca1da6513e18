#!/usr/bin/env python3
"""Writes the packing benchmark's data set into DIR (deterministic):

  text/large_N.txt   four 50 MB text files (words of a made-up language in
                     lines and paragraphs, numbers, a little markup; Deflate
                     takes them to roughly 40-45%, like prose or logs)
  random/blob_N.bin  two 40 MB random files (nothing to gain)
  small/dNN/fNNNN.txt 5,000 small text files (200 B to 6 KB)

  zip_corpus.py DIR [--single-gb N]   with --single-gb: one N GB text file only
"""
import os
import random
import sys

MB = 1 << 20


def vocabulary(rng, n=6000):
    syllables = [c + v for c in "bcdfghjklmnprstvwz" for v in "aeiou"] + ["an", "el", "or", "is", "um"]
    words = set()
    while len(words) < n:
        words.add("".join(rng.choice(syllables) for _ in range(rng.choice((1, 2, 2, 3, 3, 4)))))
    words = sorted(words)
    rng.shuffle(words)
    return words


def text_block(rng, words, weights, size):
    out = []
    total = 0
    while total < size:
        n = rng.randint(4, 18)
        line = " ".join(rng.choices(words, weights, k=n))
        r = rng.random()
        if r < 0.1:
            line = "%d-%02d-%02d %s: %s" % (rng.randint(2001, 2026), rng.randint(1, 12), rng.randint(1, 28),
                                           rng.choice(("INFO", "WARN", "NOTE")), line)
        elif r < 0.15:
            line = "<p id=\"%d\">%s</p>" % (rng.randint(1, 99999), line.capitalize())
        else:
            line = line.capitalize() + "."
        out.append(line)
        total += len(line) + 1
        if rng.random() < 0.08:
            out.append("")
            total += 1
    return ("\n".join(out) + "\n").encode()[:size]


def write_text(path, rng, pool, size):
    """Lines drawn from a pool of 8 MB: far more lines than Deflate's 32 KiB
    window holds, so repeats do not help it, and quick to write."""
    with open(path, "wb") as f:
        left = size
        while left > 0:
            block = b"".join(rng.choices(pool, k=20000))[:left]
            f.write(block)
            left -= len(block)


def main():
    root = sys.argv[1]
    rng = random.Random(20240611)
    words = vocabulary(rng)
    weights = [1.0 / (i + 1) for i in range(len(words))]  # Zipf-like, as in real text
    pool = text_block(rng, words, weights, 8 * MB).splitlines(keepends=True)
    if len(sys.argv) > 3 and sys.argv[2] == "--single-gb":
        os.makedirs(root, exist_ok=True)
        write_text(os.path.join(root, "single.txt"), rng, pool, int(float(sys.argv[3]) * 1024 * MB))
        return
    for d in ("text", "random", "small"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for i in range(4):
        write_text(os.path.join(root, "text", "large_%d.txt" % i), rng, pool, 50 * MB)
    for i in range(2):
        with open(os.path.join(root, "random", "blob_%d.bin" % i), "wb") as f:
            f.write(rng.randbytes(40 * MB))
    for i in range(5000):
        d = os.path.join(root, "small", "d%02d" % (i // 100))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%04d.txt" % i), "wb") as f:
            f.write(text_block(rng, words, weights, rng.randint(200, 6000)))


if __name__ == "__main__":
    main()
