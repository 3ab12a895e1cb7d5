#!/usr/bin/env python3
"""Writes genotypes.grr and yield.txt: 50 genotypes G01 ... G50 scored for
300 markers m001 ... m300, and two replicates of a yield trial of them,
drawn once with a fixed seed.

Each marker has an allele frequency p drawn between 0.1 and 0.9 and each
genotype's code (0, 1 or 2 copies of the allele) is binomial(2, p).  The
genotypes' genetic values are the sum of their codes times marker effects
drawn from N(0, 0.02); yield = 10 + replicate effect + genetic value + noise
N(0, 1).  The trial lists the genotypes of each replicate in a shuffled order,
so that the order of the data differs from that of the marker file.

    cd examples/markers && python3 make_data.py
"""
import random

GENOTYPES, MARKERS = 50, 300
REPLICATES = (0.0, 0.8)
SEED = 20261218


def main():
    rng = random.Random(SEED)
    freq = [rng.uniform(0.1, 0.9) for _ in range(MARKERS)]
    effect = [rng.gauss(0.0, 0.02 ** 0.5) for _ in range(MARKERS)]
    names = ["G%02d" % (i + 1) for i in range(GENOTYPES)]
    codes = [[(rng.random() < p) + (rng.random() < p) for p in freq] for _ in names]
    with open("genotypes.grr", "w") as f:
        f.write("ID " + " ".join("m%03d" % (j + 1) for j in range(MARKERS)) + "\n")
        for name, row in zip(names, codes):
            f.write(name + " " + " ".join(str(c) for c in row) + "\n")
    value = [sum(c * e for c, e in zip(row, effect)) for row in codes]
    with open("yield.txt", "w") as f:
        f.write("genotype rep yield\n")
        for r, shift in enumerate(REPLICATES):
            order = list(range(GENOTYPES))
            rng.shuffle(order)
            for i in order:
                y = 10.0 + shift + value[i] + rng.gauss(0.0, 1.0)
                f.write("%s %d %.4f\n" % (names[i], r + 1, y))


if __name__ == "__main__":
    main()
