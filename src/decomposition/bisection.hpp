// Recursive bisection: the box cut among the processes by a tree of axis-aligned walls.
//
// Each inner node of the tree holds one wall across the axis of its tree level (x, y, z, x, ...
// from the root); each leaf is the box of one process. Nodes are numbered in heap order: the
// root is node 1, the children of node m are 2m (lower side) and 2m+1 (upper side). A position on
// a wall belongs to the lower side, in the lookup, in the load counts and in the partition of the
// cell list alike.
//
// The initial build splits every box in proportion to the number of processes on each side; the
// load-balancing build moves every wall until the leaf cells of the mesh are shared out evenly
// (within `bisec_tol`), every decision taken on globally reduced counts so that every process
// builds the same tree.
#pragma once

#include <cstdint>

#include "support/farray.hpp"

namespace orvane {

// ---- Sizes, set by init_bisection_sizes from ncpu, nlevelmax and the coarse cell size ---------
inline std::int32_t bisec_nlevel = 0;       // depth of the tree: smallest L with 2^L >= ncpu
inline std::int32_t bisec_nnodes = 0;       // node slots, 2^(bisec_nlevel+1) - 1
inline std::int32_t bisec_nhist = 0;        // most nodes on one tree level, 2^bisec_nlevel
inline std::int64_t bisec_nnodes_used = 0;  // histogram bins, 2^(nlevelmax+1)
inline double bisec_res = 0.0;              // wall resolution, coarse cell size / 2^(nlevelmax+1)

// ---- The tree (kept between builds; the first five are stored in the mesh snapshot) ----------
inline FArray<double, 1> bisec_split_pos;       // (1:bisec_nnodes) wall of each inner node
inline FArray<std::int32_t, 2> bisec_child;     // (1:bisec_nnodes, 1:2) children, 0 for leaves
inline FArray<std::int32_t, 1> bisec_leaf_cpu;  // (1:bisec_nnodes) process of each leaf
inline FArray<double, 2> bisec_box_min, bisec_box_max;    // (1:ncpu, 1:3) boxes in force
inline FArray<double, 2> bisec_box2_min, bisec_box2_max;  // (1:ncpu, 1:3) boxes just computed
inline std::int32_t bisec_root_node = 0;                  // 1 once a tree is built
inline FArray<std::int64_t, 1> bisec_proc_load;           // (1:ncpu) leaf cells per process box

// ---- Work arrays of one load-balancing build ---------------------------------------------------
inline FArray<std::int32_t, 1> bisec_cell_order;  // (1:ncell) listed cells, grouped by node
inline FArray<std::int32_t, 1> bisec_hist_edges;  // (1:bisec_nhist+1) list part of each node
inline FArray<std::int32_t, 1> bisec_hist_index;  // (1:bisec_nhist+1) the parts of the next level
// (1:bisec_nhist, 1:bisec_nnodes_used+1) cumulative cell counts per node along the bins; bin b
// holds the cells whose position p has b-1 = the smallest q with p <= q*bisec_res.
inline FArray<std::int32_t, 2> bisec_load_hist;

// Computes the sizes above (every ordering). Under 'bisection' it stops the run when the tree or
// the histograms cannot be represented: nlevelmax above 29 or more than 2^30 processes.
void init_bisection_sizes();

// Allocates and zeroes the tree, the boxes, the loads and the list bounds, and the histograms
// (ordering 'bisection'); bisec_root_node = 0.
void allocate_bisection();

// Builds the tree. update false: even split (no communication). update true: collective wall
// search over the leaf cells of every process; leaf_cells(i, 1:3) is the centre (box units) of
// this process's i-th own leaf cell, coarse and fine alike, i = 1..extent(1).
void build_bisection(bool update, const FArray<double, 2>& leaf_cells);
void build_bisection(bool update);

// c(i) = process whose leaf box holds position x(i, 1:3), i = 1..n.
void cmp_bisection_cpumap(const FArray<double, 2>& x, FArray<std::int32_t, 1>& c, int n);

// bisec_res times x / bisec_res rounded to the nearest integer, halves away from zero.
double round_to_bisec_res(double x);

// The steps of the load-balancing build, on the cell list of leaf_cells.
void init_bisection_histogram(const FArray<double, 2>& leaf_cells);
void build_bisection_histogram(int lev, int dir, const FArray<double, 2>& leaf_cells);
void splitsort_bisection_histogram(int lev, int dir, const FArray<double, 1>& walls,
                                   const FArray<double, 2>& leaf_cells);

}  // namespace orvane
