#!/usr/bin/env python3
"""Writes the pedigree and records of the herdbook example, drawn once with a
fixed seed.

Four generations under text identifiers: bulls "B..", cows "C..", their
progeny "G1..", "G2..".  Some parents are unknown ("0"), two base cows
appear only as parents (the pedigree step adds them), and generation 2
holds inbred calves: a bull mated to his own daughter, half-sib and
full-sib matings.  Breeding values follow the relationship matrix of the
pedigree (ADDITIVE), residuals are independent (RESIDUAL); every animal of
generations 1 and 2 and half of the cows have one record in one of three
herds named by text.  pedigree.json holds the same pedigree for the
pedigree-inverse object (mivern --type AINV), parents named before their
progeny.  pedigree_groups.txt is the pedigree with genetic groups in
place of the unknown parents, for job_groups.json.

    cd examples/herdbook && python3 make_data.py
"""
import json
import math
import random

SEED = 1812
ADDITIVE, RESIDUAL = 5.0, 7.0
MEAN = 250.0
HERDS = {"North": 0.0, "South": 6.0, "Hill": -4.0}


def main():
    rng = random.Random(SEED)
    bulls = [f"B{k:02d}" for k in range(1, 5)]
    cows = [f"C{k:02d}" for k in range(1, 13)]
    parents = {a: ("0", "0") for a in bulls + cows}
    gen1 = []
    for k in range(24):
        a = f"G1{k + 1:02d}"
        sire = bulls[k % 4] if k % 11 != 5 else "0"
        dam = cows[(5 * k) % 12] if k % 13 != 7 else "0"
        parents[a] = (sire, dam)
        gen1.append(a)
    sons = [a for a in gen1[:8] if parents[a][0] != "0"][:3]
    daughters = [a for a in gen1 if a not in sons]
    gen2 = []
    for k in range(24):
        a = f"G2{k + 1:02d}"
        if k == 0:
            # A bull mated to his own daughter.
            sire = parents[daughters[0]][0]
            dam = daughters[0]
        elif k in (1, 2):
            # Half-sib matings: a son and a daughter of the same bull.
            sire = sons[0]
            dam = next(d for d in daughters if parents[d][0] == parents[sons[0]][0] and d != daughters[0])
        elif k == 3:
            # A full-sib mating.
            sire = sons[1]
            dam = next((d for d in daughters if parents[d] == parents[sons[1]]), daughters[1])
        else:
            sire = sons[k % 3] if k % 9 != 4 else "0"
            dam = daughters[(7 * k) % len(daughters)]
        parents[a] = (sire, dam)
        gen2.append(a)
    # Breeding values by the pedigree: the Mendelian sampling variance of an
    # animal is ADDITIVE (1 - (F_s + F_d) / 4) / 2 with both parents known;
    # drawn here with the tabular A.
    order = bulls + cows + gen1 + gen2
    index = {a: i for i, a in enumerate(order)}
    A = [[0.0] * len(order) for _ in order]
    for i, a in enumerate(order):
        s, d = parents[a]
        for j in range(i):
            v = 0.5 * ((A[j][index[s]] if s != "0" else 0.0) + (A[j][index[d]] if d != "0" else 0.0))
            A[i][j] = A[j][i] = v
        A[i][i] = 1.0 + (0.5 * A[index[s]][index[d]] if s != "0" and d != "0" else 0.0)
    u = {}
    for a in order:
        s, d = parents[a]
        known = [p for p in (s, d) if p != "0"]
        fs = A[index[s]][index[s]] - 1.0 if s != "0" else 0.0
        fd = A[index[d]][index[d]] - 1.0 if d != "0" else 0.0
        if len(known) == 2:
            var = ADDITIVE * (0.5 - 0.25 * (fs + fd))
        elif len(known) == 1:
            var = ADDITIVE * (0.75 - 0.25 * (fs if s != "0" else fd))
        else:
            var = ADDITIVE
        u[a] = 0.5 * sum(u[p] for p in known) + rng.gauss(0.0, math.sqrt(var))
    with open("pedigree.txt", "w") as f:
        f.write("animal sire dam\n")
        for a in order:
            if a in cows[10:12]:
                continue  # named only as dams
            s, d = parents[a]
            f.write(f"{a} {s} {d}\n")
    with open("pedigree.json", "w") as f:
        job = {
            "id": order,
            "male": [parents[a][0] for a in order],
            "female": [parents[a][1] for a in order],
            "mivern_host": {"outputs": ["TABLE_AINV_A", "TABLE_AINV_INBREEDING", "TABLE_AINV_UID",
                                        "SCALAR_LOGDET"]},
        }
        json.dump(job, f, indent=1)
        f.write("\n")
    # The same pedigree with genetic groups for the unknown parents: every
    # animal then has two parents, an animal or a group.  Groups come first,
    # each with parents "0 0": one for both parents of the base bulls, one for
    # those of the base cows, and one for the unknown parents of the later
    # generations.  A group is thus never mated to another group, so that
    # each group effect can be told apart.
    groups = {"bull": "GBB", "cow": "GBC", "later": "GNX"}
    with open("pedigree_groups.txt", "w") as f:
        f.write("animal sire dam\n")
        for g in groups.values():
            f.write(f"{g} 0 0\n")
        for a in order:
            s, d = parents[a]
            unknown = groups["bull" if a in bulls else "cow" if a in cows else "later"]
            f.write(f"{a} {s if s != '0' else unknown} {d if d != '0' else unknown}\n")
    herds = list(HERDS)
    recorded = cows[::2] + gen1 + gen2
    with open("records.txt", "w") as f:
        f.write("animal herd weight\n")
        for a in recorded:
            h = herds[rng.randrange(3)]
            y = MEAN + HERDS[h] + u[a] + rng.gauss(0.0, math.sqrt(RESIDUAL))
            f.write(f"{a} {h} {y:.2f}\n")


if __name__ == "__main__":
    main()
