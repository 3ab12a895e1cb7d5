#!/usr/bin/env python3
"""Writes pedigree.txt and records.txt of the animal model example, drawn
once with a fixed seed.

Three generations from 12 founders: 4 sires and 8 dams in generation 0,
then 24 and 24 animals, 60 in all; parents of generation g + 1 come from
generation g (two of them listed by their parents only).  Breeding values
follow the relationship matrix of the pedigree (the additive variance
ADDITIVE), residuals are independent (RESIDUAL); every animal of
generations 1 and 2 has one record in one of two herds, whose effects
differ.  Identifiers are numbers from 5001 on, in an order that is not
that of the pedigree, so that the animal factor's levels must be taken
from the pedigree.

    python3 examples/animal_model/make_data.py
"""
import math
import random

SEED = 20261218
ADDITIVE, RESIDUAL = 4.0, 6.0
MEAN = 100.0
HERD = (0.0, 3.0)


def main():
    rng = random.Random(SEED)
    ids = list(range(5001, 5061))
    rng.shuffle(ids)
    founders_sires, founders_dams = ids[:4], ids[4:12]
    gen1, gen2 = ids[12:36], ids[36:60]
    parents = {}
    for a in founders_sires + founders_dams:
        parents[a] = (0, 0)
    for k, a in enumerate(gen1):
        parents[a] = (founders_sires[k % 4], founders_dams[k % 8])
    g1_sires, g1_dams = gen1[:6], gen1[6:]
    for k, a in enumerate(gen2):
        parents[a] = (g1_sires[k % 6], g1_dams[(5 * k) % 18])
    # Breeding values: u = 0.5 (u_s + u_d) + Mendelian sampling.
    u = {}
    order = founders_sires + founders_dams + gen1 + gen2
    for a in order:
        s, d = parents[a]
        if s == 0:
            u[a] = rng.gauss(0.0, math.sqrt(ADDITIVE))
        else:
            u[a] = 0.5 * (u[s] + u[d]) + rng.gauss(0.0, math.sqrt(ADDITIVE / 2.0))
    with open("pedigree.txt", "w") as f:
        f.write("animal sire dam\n")
        # The founder dams 3 and 4 appear only as parents: the pedigree
        # step inserts them.
        for a in order:
            if a in founders_dams[2:4]:
                continue
            s, d = parents[a]
            f.write(f"{a} {s} {d}\n")
    with open("records.txt", "w") as f:
        f.write("animal herd weight\n")
        for k, a in enumerate(gen1 + gen2):
            herd = 1 + (k * 7) % 2
            y = MEAN + HERD[herd - 1] + u[a] + rng.gauss(0.0, math.sqrt(RESIDUAL))
            f.write(f"{a} {herd} {y:.3f}\n")


if __name__ == "__main__":
    main()
