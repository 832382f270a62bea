#!/usr/bin/env python3
"""The README's yt lines on a snapshot of gas, gravity and particles.

Runs the merger example on a small mesh with few particles (two snapshots: the start and t = 0.3),
then the three lines the README gives, on the last snapshot, and checks what they print against
the program's own figures: the particle count and total mass of the initial particle files, the
number of leaf cells from the last mesh structure of the run log, the gas mass of the first
snapshot (the gas mass is conserved to round-off), and a potential well.
    yt_snapshot_test.py <orvane_threaded> <mpiexec> <source directory>
Fails, saying so, when yt cannot be imported (the Debian package python3-yt provides it).
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The README's lines, with the snapshot's path in place of {info}.
README_LINES = '''import yt
ds = yt.load("{info}")
ad = ds.all_data(); print(ad["gas", "mass"].sum().to("code_mass"), ad["index", "ones"].size, ad["all", "particle_mass"].size, ad["all", "particle_mass"].sum().to("code_mass"), ad["gravity", "Potential"].min())
'''

PARTICLES_PER_GALAXY = 1000


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def small_merger(source):
    """The merger example with a 32^3 base mesh refined to level 6 and snapshots at t = 0.3."""
    with open(os.path.join(source, "namelist", "merger.nml")) as f:
        text = f.read()
    for key, value in (("levelmin", "5"), ("levelmax", "6"), ("ngridmax", "20000"),
                       ("nparttot", "10000"), ("tout", "0.3")):
        text, n = re.subn(r"(?m)^%s=.*$" % key, "%s=%s" % (key, value), text)
        if n != 1:
            fail("namelist/merger.nml has %d lines setting %s (expected 1)" % (n, key))
    return text


def leaf_cells(log, levelmin):
    """Leaf cells of the last mesh structure in the log: 8 per grid from levelmin on, less the
    cells refined into the grids above levelmin."""
    blocks = log.split(" Mesh structure\n")
    if len(blocks) < 2:
        fail("no mesh structure in the run log")
    grids = {}
    for line in blocks[-1].splitlines():
        m = re.match(r" Level +(\d+) has +(\d+) grids", line)
        if not m:
            break
        grids[int(m.group(1))] = int(m.group(2))
    above = sum(n for level, n in grids.items() if level > levelmin)
    return 8 * sum(n for level, n in grids.items() if level >= levelmin) - above


def main():
    exe, mpiexec, source = sys.argv[1:4]
    # yt comes as a Debian package for the system's Python.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    probe = subprocess.run([python, "-c", "import yt"], capture_output=True, text=True)
    if probe.returncode != 0:
        fail("%s cannot import yt (install the Debian package python3-yt, as "
             "scripts/install_deps.sh does):\n%s" % (python, probe.stderr))

    work = tempfile.mkdtemp(prefix="yt_snapshot_")
    try:
        subprocess.run([sys.executable, os.path.join(source, "scripts", "make_merger_ics.py"), work,
                        str(PARTICLES_PER_GALAXY)], check=True, capture_output=True)
        with open(os.path.join(work, "merger.nml"), "w") as f:
            f.write(small_merger(source))
        env = dict(os.environ, OMP_NUM_THREADS="2")
        run = subprocess.run([mpiexec, "-n", "2", exe, "merger.nml"], cwd=work, env=env,
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail("the run stopped with status %d:\n%s" % (run.returncode, run.stdout[-3000:]))
        outputs = sorted(d for d in os.listdir(work) if d.startswith("output_"))
        if len(outputs) != 2:
            fail("expected two snapshots, found %s" % outputs)

        def readme_lines(output):
            number = output[len("output_"):]
            info = os.path.join(output, "info_%s.txt" % number)
            lines = subprocess.run([python, "-c", README_LINES.format(info=info)], cwd=work,
                                   capture_output=True, text=True)
            if lines.returncode != 0:
                fail("the yt lines stopped on %s:\n%s" % (info, lines.stderr))
            print(lines.stdout, end="")
            m = re.fullmatch(r"(\S+) code_mass (\d+) (\d+) (\S+) code_mass (\S+) "
                             r"code_velocity\*\*2\n", lines.stdout)
            if not m:
                fail("unexpected output of the yt lines: %r" % lines.stdout)
            return (float(m.group(1)), int(m.group(2)), int(m.group(3)), float(m.group(4)),
                    float(m.group(5)))

        first = readme_lines(outputs[0])
        gas, cells, npart, pmass, phi_min = readme_lines(outputs[-1])

        particle_mass = 0.0
        for name in ("ic_part1", "ic_part2"):
            with open(os.path.join(work, "ics", name)) as f:
                particle_mass += sum(float(line.split()[6]) for line in f if line.strip())
        expected_cells = leaf_cells(run.stdout, 5)
        particles = 2 * PARTICLES_PER_GALAXY
        checks = [
            (npart == particles, "particles: %d, expected %d" % (npart, particles)),
            (abs(pmass - particle_mass) <= 1e-12 * particle_mass,
             "particle mass %.15g, the particle files hold %.15g" % (pmass, particle_mass)),
            (cells == expected_cells,
             "leaf cells: %d, the run log gives %d" % (cells, expected_cells)),
            (abs(gas - first[0]) <= 1e-12 * first[0],
             "gas mass %.15g, at the start %.15g" % (gas, first[0])),
            # The discs hold 10 and 5 mass units, of which the cells of this coarse mesh catch 12.74
            # (the example's finer mesh 14.96); a variable read in place of the density would not.
            (12.5 < gas < 15.5, "gas mass %.15g, the discs hold 15" % gas),
            (math.isfinite(phi_min) and phi_min < 0.0, "potential minimum %g" % phi_min),
        ]
        failed = [message for ok, message in checks if not ok]
        if failed:
            fail("; ".join(failed))
        print("yt reads the gas, gravity and particles of the snapshot")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
