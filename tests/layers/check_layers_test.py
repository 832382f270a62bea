#!/usr/bin/env python3
"""The layering check on small source trees: it passes on a tree that keeps the layers and the order
of the physics folders, and fails, naming the file, the include and both layers or folders, on
every kind of wrong include."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                     "check_layers.py")

# Files of a small tree: path -> includes. Every case adds one file to it.
BASE = {
    "support/farray.hpp": [],
    "amr/amr_commons.hpp": ["support/farray.hpp"],
    "decomposition/ghost_exchange.hpp": ["amr/amr_commons.hpp"],
    "hydro/hydro_commons.hpp": ["amr/amr_commons.hpp", "decomposition/ghost_exchange.hpp"],
    "pm/pm_commons.hpp": ["hydro/hydro_commons.hpp"],
    "sink/sink_commons.hpp": ["pm/pm_commons.hpp"],
    "sink/init_sink.hpp": ["sink/sink_commons.hpp"],
    "run/amr_step.cpp": ["hydro/hydro_commons.hpp", "pm/pm_commons.hpp"],
    "patch/hydro/merger/condinit.cpp": ["hydro/hydro_commons.hpp", "sink/sink_commons.hpp"],
}

# (name, added file, its includes, expected exit status, text the output must hold)
CASES = [
    ("layers kept", "amr/refine_utils.cpp", ["decomposition/ghost_exchange.hpp", "<vector>",
                                              "buildinfo_values.hpp"], 0, "Layers: every include"),
    ("mesh includes physics", "amr/refine_utils.cpp", ["hydro/hydro_commons.hpp"], 1,
     'amr/refine_utils.cpp:1: includes "hydro/hydro_commons.hpp": the mesh layer may not include '
     "the physics layer above it"),
    ("physics includes run", "hydro/godunov_fine.cpp", ["run/amr_step.cpp"], 1,
     'hydro/godunov_fine.cpp:1: includes "run/amr_step.cpp": the physics layer may not include '
     "the run layer above it"),
    ("support includes mesh", "support/text.hpp", ["amr/amr_commons.hpp"], 1,
     "the support layer may not include the mesh layer above it"),
    ("set-up includes run", "patch/hydro/merger/merger_commons.hpp", ["run/amr_step.cpp"], 1,
     "the physics layer may not include the run layer above it"),
    ("physics folder includes a lower one", "starformation/star_formation.cpp",
     ["pm/pm_commons.hpp", "hydro/hydro_commons.hpp", "poisson/poisson_commons.hpp"], 0,
     "Layers: every include"),
    ("fluid includes sinks", "hydro/godunov_fine.cpp", ["sink/sink_commons.hpp"], 1,
     'hydro/godunov_fine.cpp:1: includes "sink/sink_commons.hpp": the physics folder \'hydro\' '
     "may not include 'sink' above it"),
    ("gravity includes the fluid", "poisson/force_fine.cpp", ["hydro/hydro_commons.hpp"], 1,
     "the physics folder 'poisson' may not include 'hydro' above it"),
    ("particle start-up includes the sinks", "pm/init_part.cpp", ["sink/init_sink.hpp"], 1,
     'pm/init_part.cpp:1: includes "sink/init_sink.hpp": the physics folder \'pm\' may not '
     "include 'sink' above it"),
    ("physics includes the set-up", "pm/init_part.cpp",
     ["patch/hydro/merger/condinit.cpp"], 1,
     "the physics folder 'pm' may not include 'patch' above it"),
    ("mesh and decomposition include each other", "amr/init_amr.cpp",
     ["decomposition/ghost_exchange.hpp"], 0, "Layers: every include"),
    ("folder of no layer", "extra/thing.cpp", [], 1, "folder 'extra' belongs to no layer"),
]


def write_tree(root, files):
    for rel, includes in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            for inc in includes:
                f.write(f"#include {inc}\n" if inc.startswith("<") else f'#include "{inc}"\n')


def main():
    failures = 0
    for name, rel, includes, status, text in CASES:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, dict(BASE, **{rel: includes}))
            run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        if run.returncode != status or text not in run.stdout:
            failures += 1
            print(f"FAIL {name}: exit {run.returncode} (expected {status})\n{run.stdout}")
        else:
            print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
