# Writes the build-information header. Called with OUT, SOURCE_DIR, BUILD_COMMAND, PATCH_DIR.
string(TIMESTAMP date "%m/%d/%y-%H:%M:%S")

function(git_value var)
  execute_process(COMMAND git ${ARGN} WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR value STREQUAL "")
    set(value "unknown")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

git_value(branch rev-parse --abbrev-ref HEAD)
git_value(commit rev-parse HEAD)
git_value(remote_name config --get branch.${branch}.remote)
if(remote_name STREQUAL "unknown")
  set(remote_name origin)
endif()
git_value(remote config --get remote.${remote_name}.url)
# Never keep credentials: drop any "user[:password]@" in front of the host.
string(REGEX REPLACE "^([A-Za-z][A-Za-z0-9+.-]*://)[^/@]*@" "\\1" remote "${remote}")
string(REGEX REPLACE "^[^/:@]+@([^/:]+:)" "\\1" remote "${remote}")

foreach(v date BUILD_COMMAND PATCH_DIR remote branch commit)
  string(REPLACE "\\" "\\\\" ${v} "${${v}}")
  string(REPLACE "\"" "\\\"" ${v} "${${v}}")
endforeach()

set(text "// Generated on every build; do not edit.
#pragma once
#define ORVANE_BUILD_DATE \"${date}\"
#define ORVANE_BUILD_COMMAND \"${BUILD_COMMAND}\"
#define ORVANE_PATCH_DIR \"${PATCH_DIR}\"
#define ORVANE_REMOTE_REPO \"${remote}\"
#define ORVANE_LOCAL_BRANCH \"${branch}\"
#define ORVANE_LAST_COMMIT \"${commit}\"
")
file(WRITE ${OUT} "${text}")
