#!/usr/bin/env python3
"""Writes the grafic initial conditions of the light-cone example: dark matter of a flat LCDM
model on a perturbed lattice. The particle of cell (i, j, k) starts from the cell centre q (box
units) displaced by a sum of plane waves of a fifth of a cell, s(q) below, and moves with the
growing mode's velocity a H(a) f(a) s (km/s, s in Mpc), f = omega_m(a)^0.55. The files ic_velcx,
ic_velcy and ic_velcz of the directory hold those velocities on an n^3 grid: a grafic header
record (n1, n2, n3 as int32; cell size in Mpc, offsets, astart, omega_m, omega_l, H0 as real32),
then one record of n*n values per z plane, x fastest.
    scripts/make_lightcone_ics.py [directory] [n] [astart] [box in Mpc/h] [omega_m] [h]
"""
import math
import os
import struct
import sys


def record(f, payload):
    f.write(struct.pack("<i", len(payload)) + payload + struct.pack("<i", len(payload)))


def displacement(axis, qx, qy, qz):
    """The displacement along `axis` (0, 1, 2) of the lattice point q, in box units over n/5."""
    tau = 2.0 * math.pi
    if axis == 0:
        return math.sin(tau * (qy + qz + 0.1)) + 0.5 * math.sin(tau * (2 * qx + 3 * qy) + 1.0)
    if axis == 1:
        return math.sin(tau * (qz + 2 * qx + 0.3)) + 0.5 * math.sin(tau * (3 * qz - qx) + 2.0)
    return math.sin(tau * (qx - qy + 0.7)) + 0.5 * math.sin(tau * (qy + 2 * qz) + 3.0)


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "lightcone_ics"
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    astart = float(sys.argv[3]) if len(sys.argv) > 3 else 0.4
    box = float(sys.argv[4]) if len(sys.argv) > 4 else 1000.0
    omega_m = float(sys.argv[5]) if len(sys.argv) > 5 else 0.3
    h = float(sys.argv[6]) if len(sys.argv) > 6 else 0.7
    omega_l = 1.0 - omega_m
    box_mpc = box / h
    e = omega_m / astart**3 + omega_l
    hubble = 100.0 * h * math.sqrt(e)
    growth = (omega_m / astart**3 / e) ** 0.55
    # Velocity per unit displacement (box units): a H f times the box in Mpc, times the
    # amplitude of a fifth of a cell.
    vfact = astart * hubble * growth * box_mpc * 0.2 / n
    header = struct.pack("<3i8f", n, n, n, box_mpc / n, 0.0, 0.0, 0.0, astart, omega_m, omega_l, 100.0 * h)
    os.makedirs(directory, exist_ok=True)
    for axis, name in enumerate("xyz"):
        with open(os.path.join(directory, "ic_velc" + name), "wb") as f:
            record(f, header)
            for k in range(n):
                plane = [vfact * displacement(axis, (i + 0.5) / n, (j + 0.5) / n, (k + 0.5) / n)
                         for j in range(n) for i in range(n)]
                record(f, struct.pack("<%df" % (n * n), *plane))


if __name__ == "__main__":
    main()
