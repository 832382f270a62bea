#!/usr/bin/env python3
"""Checks that every file under src/ includes only project headers of its own layer or a lower one,
and within the physics layer only folders below its own.

Layers, top to bottom: the program's control (run), the physics, the mesh and its decomposition
(amr, decomposition: one layer, they include each other), support. The physics folders are ordered
too, lowest first (PHYSICS below): a folder builds on the folders listed before it and includes
none listed after it, so that in a picture of the folders, each above what it includes, no arrow
runs back up. The problem set-up under patch/ sits at the top of the physics: it may use every
physics folder. A header that is not a project file (system headers, generated build
information) is not checked.

    scripts/check_layers.py [SRC_DIR]        (default: the src/ beside this script)

Prints one line per violation (file, include, the two layers or folders) and exits with 1 when
there is one.
"""
import os
import re
import sys

# Physics folders, lowest first: each may include only itself and the folders before it.
PHYSICS = [
    "poisson",        # gravity: the potential, multigrid and conjugate-gradient solvers, forces
    "hydro",          # the fluid: solver, initial conditions, refinement criteria, files
    "cooling",        # cooling tables, ultraviolet backgrounds, rates, the cooling step, the laws
    "pm",             # particle store, lists, deposits, kick, drift, particle files and ICs
    "tracer",         # tracer particles
    "lightcone",      # the light cone of the particles
    "clump",          # the clump finder and its catalogues
    "sink",           # sink particles
    "starformation",  # star formation, feedback, stellar objects, the star log
    "mergertree",     # unbinding, progenitor files, trees, mock galaxies, the galaxy light cone
    "movie",          # movie frames
    "patch",          # this build's problem set-up
]

LAYERS = [
    ("support", ["support"]),
    ("mesh", ["amr", "decomposition"]),
    ("physics", PHYSICS),
    ("run", ["run"]),
]
RANK = {folder: (rank, name) for rank, (name, folders) in enumerate(LAYERS) for folder in folders}
ORDER = {folder: i for i, folder in enumerate(PHYSICS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(rel):
    """The folder of a path relative to src/."""
    return rel.split("/")[0]


def check(src):
    violations = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".h")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            folder = folder_of(rel)
            if folder not in RANK:
                violations.append(f"{rel}: folder '{folder}' belongs to no layer")
                continue
            rank, layer = RANK[folder]
            with open(path, encoding="utf-8") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if "/" not in target or not os.path.exists(os.path.join(src, target)):
                        continue  # not a project header under src/
                    tfolder = folder_of(target)
                    if tfolder not in RANK:
                        violations.append(f"{rel}:{lineno}: includes \"{target}\" of folder "
                                          f"'{tfolder}', which belongs to no layer")
                        continue
                    trank, tlayer = RANK[tfolder]
                    if trank > rank:
                        violations.append(f"{rel}:{lineno}: includes \"{target}\": the {layer} "
                                          f"layer may not include the {tlayer} layer above it")
                    elif layer == "physics" and trank == rank and ORDER[tfolder] > ORDER[folder]:
                        violations.append(f"{rel}:{lineno}: includes \"{target}\": the physics "
                                          f"folder '{folder}' may not include '{tfolder}' above it")
    return violations


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    if not os.path.isdir(src):
        print(f"check_layers: {src} is not a directory", file=sys.stderr)
        return 2
    violations = check(src)
    for v in violations:
        print(v)
    if violations:
        print(f"{len(violations)} include(s) break the layers")
        return 1
    print("Layers: every include names its own layer or a lower one, and no physics folder one "
          "above it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
