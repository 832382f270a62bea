#include "amr/amr_commons.hpp"
#include "amr/flag_utils.hpp"

namespace orvane {

// The kernel of both forms: counts `counted` over the six face neighbours (a missing neighbour
// is the null cell 0, which holds 0) and marks `marked` where the count reaches the threshold.
static void count_and_mark(FArray<std::int32_t, 1>& counted, FArray<std::int32_t, 1>& marked,
                           const GridNbors& igridn, int ind, int threshold, int ngrid) {
  CellNbors ind_nbor;
  getnborcells(igridn, ind, ind_nbor, ngrid);
  BatchVector<int> n;
  for (int i = 1; i <= ngrid; ++i) n(i) = 0;
  for (int d = 1; d <= twondim; ++d)
    for (int i = 1; i <= ngrid; ++i) n(i) += counted(ind_nbor(i, d));
  for (int i = 1; i <= ngrid; ++i)
    if (n(i) >= threshold) marked(cell_index(ind, igridn(i, 0))) = 1;
}

void count_nbors(const GridNbors& igridn, int ind, int threshold, int ngrid) {
  count_and_mark(flag1, flag2, igridn, ind, threshold, ngrid);
}

void count_nbors2(const GridNbors& igridn, int ind, int threshold, int ngrid) {
  count_and_mark(flag2, flag1, igridn, ind, threshold, ngrid);
}

}  // namespace orvane
