# Build information: six texts fixed when a program is built (date, command, patch directory,
# repository address, branch, last commit). They are regenerated on every build so that each
# program states when and how it was made.

set(ORVANE_BUILDINFO_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/write_buildinfo.cmake)

function(orvane_buildinfo lib program)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/${program})
  set(header ${out_dir}/buildinfo_values.hpp)
  set(command "cmake -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} PATCH=src/patch/hydro/merger SOLVER=hydro NDIM=3 MPI=1")
  if(program MATCHES "threaded")
    string(APPEND command " OPENMP=1")
  else()
    string(APPEND command " OPENMP=0")
  endif()
  string(APPEND command " COMPILER=${CMAKE_CXX_COMPILER_ID} TARGET=${CMAKE_SYSTEM_PROCESSOR} EXEC=${program}")
  add_custom_target(${program}_buildinfo
    COMMAND ${CMAKE_COMMAND} -DOUT=${header} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            "-DBUILD_COMMAND=${command}" -DPATCH_DIR=src/patch/hydro/merger
            -P ${ORVANE_BUILDINFO_SCRIPT}
    BYPRODUCTS ${header} ${out_dir}/buildtexts_values.hpp
    COMMENT "Build information for ${program}")
  add_dependencies(${lib} ${program}_buildinfo)
  target_include_directories(${lib} PRIVATE ${out_dir})
endfunction()
