#!/usr/bin/env python3
"""Writes halfsib.txt: a balanced half-sib design of 30 sires with 10
progeny each and two traits, drawn once with a fixed seed.

Sire effects (u1, u2) have the covariance matrix SIRE below and the
progeny's residuals (e1, e2) the matrix RESIDUAL; y = mean + u + e.
The seed gives data whose sire matrix estimated by MANOVA,
(B / (a - 1) - W / (N - a)) / n, is positive definite, so that the REML
estimates lie inside the parameter space and equal the MANOVA ones.

    python3 examples/halfsib/make_data.py > examples/halfsib/halfsib.txt
"""
import math
import random

SIRES, PROGENY = 30, 10
MEAN = (12.0, 30.0)
SIRE = ((0.20, 0.12), (0.12, 0.30))
RESIDUAL = ((0.80, 0.30), (0.30, 1.20))
SEED = 20261218


def cholesky2(m):
    l11 = math.sqrt(m[0][0])
    l21 = m[1][0] / l11
    return l11, l21, math.sqrt(m[1][1] - l21 * l21)


def draw(rng, m):
    l11, l21, l22 = cholesky2(m)
    z1, z2 = rng.gauss(0.0, 1.0), rng.gauss(0.0, 1.0)
    return l11 * z1, l21 * z1 + l22 * z2


def main():
    rng = random.Random(SEED)
    print("sire y1 y2")
    for s in range(1, SIRES + 1):
        u = draw(rng, SIRE)
        for _ in range(PROGENY):
            e = draw(rng, RESIDUAL)
            print(f"{s} {MEAN[0] + u[0] + e[0]:.4f} {MEAN[1] + u[1] + e[1]:.4f}")


if __name__ == "__main__":
    main()
