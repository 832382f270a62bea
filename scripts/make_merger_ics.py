#!/usr/bin/env python3
"""Writes the files the merger example reads in its run directory: the rotation curves
Vcirc1.dat and Vcirc2.dat (radius in kpc, circular velocity in km/s) and the particle galaxies
ics/ic_part1 and ics/ic_part2 (one particle per line: x y z in kpc, vx vy vz in km/s, mass in
10^9 solar masses, in the galaxy's own frame with its spin along z).

Each galaxy is an exponential disc of collisionless particles on circular orbits of the
galaxy's rotation curve, v(r) = v_max * r / sqrt(r^2 + a^2), with a small vertical thickness.
    scripts/make_merger_ics.py [directory] [particles per galaxy]
"""
import math
import os
import random
import sys


def rotation_curve(path, v_max, a):
    with open(path, "w") as f:
        for i in range(0, 801):
            r = 0.25 * i
            f.write("%.6f %.6f\n" % (r, v_max * r / math.sqrt(r * r + a * a)))


def galaxy(path, n, mass, scale_radius, cut_radius, height, v_max, a, seed):
    rng = random.Random(seed)
    with open(path, "w") as f:
        for _ in range(n):
            # Radius from the exponential surface density (gamma(2) distribution), cut off.
            while True:
                r = -scale_radius * math.log(rng.random() * rng.random())
                if r < cut_radius:
                    break
            phi = 2.0 * math.pi * rng.random()
            z = rng.gauss(0.0, height)
            v = v_max * r / math.sqrt(r * r + a * a)
            f.write("%.9e %.9e %.9e %.9e %.9e %.9e %.9e\n" % (
                r * math.cos(phi), r * math.sin(phi), z,
                -v * math.sin(phi), v * math.cos(phi), 0.0, mass / n))


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "."
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    os.makedirs(os.path.join(directory, "ics"), exist_ok=True)
    rotation_curve(os.path.join(directory, "Vcirc1.dat"), 220.0, 2.0)
    rotation_curve(os.path.join(directory, "Vcirc2.dat"), 170.0, 1.5)
    galaxy(os.path.join(directory, "ics", "ic_part1"), n, 50.0, 3.0, 10.0, 0.3, 220.0, 2.0, 1)
    galaxy(os.path.join(directory, "ics", "ic_part2"), n, 25.0, 2.0, 7.0, 0.25, 170.0, 1.5, 2)


if __name__ == "__main__":
    main()
