# halvio_add_gtest(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest executable; every test case becomes a CTest test carrying the
# labels, so a run can pick "unit" or "integration" or "gui".
function(halvio_add_gtest name)
  if(NOT HALVIO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  # The code under test keeps the build's optimisation; the tests' own code
  # compiles much faster without it.
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# halvio_add_benchmark(NAME SOURCES ... LIBS ...)
function(halvio_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# halvio_add_child_units([ONLY name...] [ADDED var])
# Adds every subdirectory of the current one that has a CMakeLists.txt, each a
# unit of its own; ONLY limits them to the names given, ADDED receives the
# names that were added.
function(halvio_add_child_units)
  cmake_parse_arguments(U "" "ADDED" "ONLY" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  set(added)
  foreach(child ${children})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      continue()
    endif()
    if(U_ONLY AND NOT child IN_LIST U_ONLY)
      continue()
    endif()
    add_subdirectory(${child})
    list(APPEND added ${child})
  endforeach()
  if(U_ADDED)
    set(${U_ADDED} ${added} PARENT_SCOPE)
  endif()
endfunction()

# halvio_install_user_unit(<template>)
# Installs the systemd user unit <template> (named <unit>.in) to <prefix>/lib/systemd/user, with
# @CMAKE_INSTALL_FULL_BINDIR@ replaced when it is installed: by the bin directory of the prefix it is
# installed to, so a package built from this tree for another prefix starts its own programs.
function(halvio_install_user_unit template)
  get_filename_component(template ${template} ABSOLUTE)
  get_filename_component(unit ${template} NAME_WLE)
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/installed-units/${unit})
  install(CODE "
    file(READ \"${template}\" text)
    string(REPLACE \"@CMAKE_INSTALL_FULL_BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" text \"\${text}\")
    file(WRITE \"${staged}\" \"\${text}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE FILES \"${staged}\")")
endfunction()
