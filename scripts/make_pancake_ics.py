#!/usr/bin/env python3
"""Writes the grafic initial conditions of the Zel'dovich pancake example: a plane wave along x
in an Einstein-de Sitter universe (omega_m = 1, H0 = 100 km/s/Mpc) whose particles, started on a
lattice at q (in box units), follow x = q + (a / a_cross) sin(2 pi q) / (2 pi) and cross at
a = a_cross. The files ic_velcx, ic_velcy and ic_velcz of the directory hold the initial
velocities (km/s) of an n^3 grid: a grafic header record (n1, n2, n3 as int32; cell size,
offsets, astart, omega_m, omega_l, H0 as real32), then one record of n*n values per z plane.
    scripts/make_pancake_ics.py [directory] [n] [astart] [a_cross] [box in Mpc]
"""
import math
import os
import struct
import sys


def record(f, payload):
    f.write(struct.pack("<i", len(payload)) + payload + struct.pack("<i", len(payload)))


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "pancake_ics"
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    astart = float(sys.argv[3]) if len(sys.argv) > 3 else 0.05
    a_cross = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    box = float(sys.argv[5]) if len(sys.argv) > 5 else 32.0
    h0 = 100.0
    dx = box / n
    # Velocity of the growing mode: the displacement (Mpc) times a H f, with f = 1.
    vfact = h0 / math.sqrt(astart)
    amplitude = astart / a_cross * box / (2.0 * math.pi)
    header = struct.pack("<3i8f", n, n, n, dx, 0.0, 0.0, 0.0, astart, 1.0, 0.0, h0)
    os.makedirs(directory, exist_ok=True)
    row = [vfact * amplitude * math.sin(2.0 * math.pi * (i + 0.5) / n) for i in range(n)]
    planes = {"x": struct.pack("<%df" % (n * n), *(row * n)), "y": struct.pack("<%df" % (n * n), *([0.0] * n * n))}
    planes["z"] = planes["y"]
    for axis in "xyz":
        with open(os.path.join(directory, "ic_velc" + axis), "wb") as f:
            record(f, header)
            for _ in range(n):
                record(f, planes[axis])


if __name__ == "__main__":
    main()
