# Used by scripts/fuzz.sh as CMAKE_PROJECT_INCLUDE while the top-level
# CMakeLists does not add fuzz/ itself: reads fuzz/CMakeLists.txt once the
# top level is done (a deferred call may not add a subdirectory). The path is
# kept in a variable because a deferred call expands its arguments late.
set(QEL_FUZZ_LIST_FILE ${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${QEL_FUZZ_LIST_FILE})
