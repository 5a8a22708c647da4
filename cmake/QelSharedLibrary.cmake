# qel_set_library_version(target): the file name and soname of a shared
# library carry the project's version; a host built against 0.1 loads any
# 0.1.x and refuses 0.2, as the package's version file says.
function(qel_set_library_version target)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endfunction()

# qel_add_shared_library(name BUILD_DEFINE sources...): a shared platform
# library with its public headers under include/, hidden symbols by default,
# versioned and installed.
function(qel_add_shared_library name build_define)
  add_library(${name} SHARED ${ARGN})
  add_library(QelGenAI::${name} ALIAS ${name})
  # Windows applications load the DLLs by their plain names.
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
  endif()
  target_compile_definitions(${name} PRIVATE ${build_define})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  qel_set_library_version(${name})
  qel_target_warnings(${name})
  install(TARGETS ${name} EXPORT QelGenAITargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
endfunction()
