#!/usr/bin/env python3
"""Checks that every file under src/ includes only project headers of its own layer or a lower one.

Layers, top to bottom: the program's control (run), the physics (hydro, poisson, pm and the later
solver folders), the mesh and its decomposition (amr, decomposition), support. The problem set-up
under patch/<folder>/ belongs to the layer of <folder>. A header that is not a project file (system
headers, generated build information) is not checked.

    scripts/check_layers.py [SRC_DIR]        (default: the src/ beside this script)

Prints one line per violation (file, include, the two layers) and exits with 1 when there is one.
"""
import os
import re
import sys

LAYERS = [
    ("support", ["support"]),
    ("mesh", ["amr", "decomposition"]),
    ("physics", ["hydro", "poisson", "pm", "sink", "clump", "tracer", "unbinding", "mergertree",
                 "movie", "lightcone"]),
    ("run", ["run"]),
]
RANK = {folder: (rank, name) for rank, (name, folders) in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(rel):
    """The layer folder of a path relative to src/ (patch/<folder>/... counts as <folder>)."""
    parts = rel.split("/")
    if parts[0] == "patch" and len(parts) > 1:
        return parts[1]
    return parts[0]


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
    print("Layers: every include names its own layer or a lower one")
    return 0


if __name__ == "__main__":
    sys.exit(main())
