#pragma once

namespace orvane {

// Starts MPI (with MPI_THREAD_SERIALIZED in the threaded build) and sets myid, ncpu, nthr.
void initialize_mpi(int* argc, char*** argv);

// Orderly end of a completed run on all processes together; exits with status 0.
[[noreturn]] void clean_end();

}  // namespace orvane
