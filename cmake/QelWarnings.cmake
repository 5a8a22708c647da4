# qel_target_warnings(target): strict warnings on our own code only.
function(qel_target_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(QELGENAI_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# qel_add_library(name DEFINE_SYMBOL ...): a shared platform or product library
# with its public headers under include/ and hidden symbols by default.
function(qel_add_library name build_define)
  set(sources ${ARGN})
  if(NOT sources)
    # A library still being written: keep the tree configurable.
    set(sources ${CMAKE_BINARY_DIR}/qel_empty_${name}.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${name} SHARED ${sources})
  add_library(QelGenAI::${name} ALIAS ${name})
  target_compile_definitions(${name} PRIVATE ${build_define})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  qel_target_warnings(${name})
  install(TARGETS ${name} EXPORT QelGenAITargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
endfunction()
