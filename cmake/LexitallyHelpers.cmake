# lexitally_add_library(name SOURCES ...) builds one static library for a room of the
# project. Its headers are included as "room/header.h" from the project root.
function(lexitally_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# The sample workbooks of other software that tests read; a worktree elsewhere names it.
set(LEXITALLY_CORPUS_DIR "${PROJECT_SOURCE_DIR}/../shared/corpus"
    CACHE PATH "Folder of sample workbooks from other software, read by the tests")

# lexitally_add_test(name SOURCES ... LIBS ...) builds one GoogleTest executable for an
# area and registers every test in it with CTest.
# With OWN_MAIN the sources bring their own main().
function(lexitally_add_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    LEXITALLY_CORPUS_DIR="${LEXITALLY_CORPUS_DIR}"
    LEXITALLY_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
