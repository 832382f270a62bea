#!/usr/bin/env python3
"""Writes the files the merger example reads in its run directory: the rotation curves
Vcirc1.dat and Vcirc2.dat (radius in kpc, circular velocity in km/s) and the particle galaxies
ics/ic_part1 and ics/ic_part2 (one particle per line: x y z in kpc, vx vy vz in km/s, mass in
10^9 solar masses, in the galaxy's own frame with its spin along z).

Each galaxy is an exponential disc of collisionless particles on circular orbits of the
galaxy's rotation curve, v(r) = v_max * r / sqrt(r^2 + a^2), with a small vertical thickness.
    scripts/make_merger_ics.py [directory] [particles per galaxy]

With the word host_satellite after the directory, ics/ic_part1 holds instead a cold Plummer host
(5x10^10 solar masses, Plummer radius 3 kpc) and a cold Plummer satellite (5x10^9 solar masses,
1 kpc) 9 kpc from it on the host's circular velocity there, all particles of one mass:
    scripts/make_merger_ics.py [directory] host_satellite [host particles]
With plummer_pair instead, ics/ic_part1 holds two Plummer spheres in equilibrium (isotropic
velocities), cut at 5 Plummer radii: a host of 5x10^10 solar masses and a satellite of half its
mass, both of Plummer radius 2 kpc (so the host is the denser), 16 kpc apart on a bound orbit (a tangential relative velocity of 0.3 times
the circular velocity of the pair at that distance), in their centre-of-mass frame:
    scripts/make_merger_ics.py [directory] plummer_pair [host particles]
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


G = 4300.91  # kpc (km/s)^2 per 10^9 solar masses


def isotropic(rng, length):
    cz = 2.0 * rng.random() - 1.0
    phi = 2.0 * math.pi * rng.random()
    sz = math.sqrt(1.0 - cz * cz)
    return (length * sz * math.cos(phi), length * sz * math.sin(phi), length * cz)


def plummer(f, rng, n, mass, a, centre, velocity, cut=10.0, equilibrium=False):
    """n particles of a Plummer sphere cut at `cut` Plummer radii: at rest in its own frame, or
    with the isotropic velocities of its equilibrium (the speed over the escape speed drawn from
    q^2 (1 - q^2)^3.5 by rejection)."""
    for _ in range(n):
        while True:
            r = a / math.sqrt(rng.random() ** (-2.0 / 3.0) - 1.0)
            if r < cut * a:
                break
        x = isotropic(rng, r)
        v = (0.0, 0.0, 0.0)
        if equilibrium:
            while True:
                q, y = rng.random(), 0.1 * rng.random()
                if y < q * q * (1.0 - q * q) ** 3.5:
                    break
            v = isotropic(rng, q * math.sqrt(2.0 * G * mass / math.sqrt(r * r + a * a)))
        f.write("%.9e %.9e %.9e %.9e %.9e %.9e %.9e\n" % (
            centre[0] + x[0], centre[1] + x[1], centre[2] + x[2],
            velocity[0] + v[0], velocity[1] + v[1], velocity[2] + v[2], mass / n))


def host_satellite(path, n_host):
    g = G
    m_host, a_host, m_sat, a_sat, d = 50.0, 3.0, 5.0, 1.0, 9.0
    enclosed = m_host * d ** 3 / (d * d + a_host * a_host) ** 1.5
    v = math.sqrt(g * enclosed / d)
    rng = random.Random(3)
    with open(path, "w") as f:
        plummer(f, rng, n_host, m_host, a_host, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0))
        n_sat = int(round(n_host * m_sat / m_host))
        plummer(f, rng, n_sat, m_sat, a_sat, (d, 0.0, 0.0), (0.0, v, 0.0))


def plummer_pair(path, n_host):
    m_host, a_host, m_sat, a_sat, d = 50.0, 2.0, 25.0, 2.0, 16.0
    m = m_host + m_sat
    v = 0.3 * math.sqrt(G * m / d)
    rng = random.Random(7)
    with open(path, "w") as f:
        plummer(f, rng, n_host, m_host, a_host, (-d * m_sat / m, 0.0, 0.0), (0.0, -v * m_sat / m, 0.0),
                5.0, True)
        plummer(f, rng, n_host // 2, m_sat, a_sat, (d * m_host / m, 0.0, 0.0), (0.0, v * m_host / m, 0.0),
                5.0, True)


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "."
    if len(sys.argv) > 2 and sys.argv[2] in ("host_satellite", "plummer_pair"):
        os.makedirs(os.path.join(directory, "ics"), exist_ok=True)
        rotation_curve(os.path.join(directory, "Vcirc1.dat"), 220.0, 2.0)
        rotation_curve(os.path.join(directory, "Vcirc2.dat"), 170.0, 1.5)
        pair = sys.argv[2] == "plummer_pair"
        n = int(sys.argv[3]) if len(sys.argv) > 3 else (20000 if pair else 60000)
        (plummer_pair if pair else host_satellite)(os.path.join(directory, "ics", "ic_part1"), n)
        open(os.path.join(directory, "ics", "ic_part2"), "w").close()
        return
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    os.makedirs(os.path.join(directory, "ics"), exist_ok=True)
    rotation_curve(os.path.join(directory, "Vcirc1.dat"), 220.0, 2.0)
    rotation_curve(os.path.join(directory, "Vcirc2.dat"), 170.0, 1.5)
    galaxy(os.path.join(directory, "ics", "ic_part1"), n, 50.0, 3.0, 10.0, 0.3, 220.0, 2.0, 1)
    galaxy(os.path.join(directory, "ics", "ic_part2"), n, 25.0, 2.0, 7.0, 0.25, 170.0, 1.5, 2)


if __name__ == "__main__":
    main()
