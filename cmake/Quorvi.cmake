# quorvi_test(NAME SOURCES... LIBS libs...)
# One test executable per folder; every TEST becomes a ctest entry. Its files are
# compiled four at a time (see below): a file whose file-scope helpers share a name
# with another's is marked SKIP_UNITY_BUILD_INCLUSION in its folder's list.
function(quorvi_test name)
  if(NOT QUORVI_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Test files share most of their template code (GoogleTest, the value type): compiled a
  # few at a time, each instantiation is made once per batch rather than once per file,
  # which halves their compile time.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(QUORVI_SANITIZE OR QUORVI_TSAN)
    # Test bodies are glue around the code they check: unoptimised they build in half
    # the time, and the sanitizers see them just as well. The code under test keeps -O1.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    # One value per property: a list here would be split on its way to the test files.
    PROPERTIES ENVIRONMENT "QUORVI_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "QUORVI_BINARY_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()

# Module classes register themselves from static initialisers, so the libraries
# that hold them are linked whole into every program that runs a runtime.
function(quorvi_link_modules target)
  foreach(lib ${ARGN})
    # One whole-archive entry: a plain link beside it would define the objects twice
    # once the program itself calls into the library.
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()

# A program that runs the runtime on its threads allocates with jemalloc, except under a
# sanitizer, which brings its own allocator. Every call and result that crosses the bridge is
# allocated on one thread and freed on another, the pattern glibc's allocator is slowest at.
function(quorvi_use_thread_allocator target)
  if(QUORVI_SANITIZE OR QUORVI_TSAN OR QUORVI_FUZZ)
    return()
  endif()
  if(NOT TARGET PkgConfig::JEMALLOC)
    pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET GLOBAL jemalloc)
  endif()
  target_link_libraries(${target} PRIVATE PkgConfig::JEMALLOC)
endfunction()
