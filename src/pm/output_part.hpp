// The particle file of a snapshot: part_NNNNN.outCCCCC of every process and, from process 1,
// the descriptor part_file_descriptor.txt naming its per-particle records.
#pragma once

#include <string>

namespace orvane {

// Writes this process's particles to `filename` followed by the five-digit process number,
// in the order of the grid lists (level by level, list by list, grid by grid), then any live
// particle in no list; process 1 also writes the descriptor `filedesc`.
void backup_part(const std::string& filename, const std::string& filedesc);

}  // namespace orvane
