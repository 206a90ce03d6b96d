# Helpers shared by every folder.
#
# fot_library(NAME <target> TYPE SHARED|STATIC|MODULE [OUTPUT <file base name>]
#             [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
#   Without SOURCES, every *.cpp and *.c of the calling folder is compiled.
#   The include root is the source tree, so headers are included as
#   "platform/rtl/SysUtils.h", "Pub/WideFileFunc.h".
function(fot_library)
  cmake_parse_arguments(A "" "NAME;TYPE;OUTPUT" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  add_library(${A_NAME} ${A_TYPE} ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  endif()
  if(A_PRIVATE_DEPS)
    target_link_libraries(${A_NAME} PRIVATE ${A_PRIVATE_DEPS})
  endif()
  if(A_OUTPUT)
    set_target_properties(${A_NAME} PROPERTIES OUTPUT_NAME ${A_OUTPUT} PREFIX "")
  endif()
  if(A_TYPE STREQUAL "SHARED" OR A_TYPE STREQUAL "MODULE")
    target_link_options(${A_NAME} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# fot_test(NAME <target> [SOURCES ...] [DEPS ...] [LABELS ...] [TIMEOUT s] [TSAN]
#          [RESOURCE_LOCK name])
#   One GoogleTest program; without SOURCES every *.cpp of the calling folder.
#   Each test case becomes a CTest test carrying LABELS (default: unit), joined
#   into one label word.
#   TSAN: the program also runs in the ThreadSanitizer build (label tsan).
#   RESOURCE_LOCK: ctest never runs two tests holding the same lock at once
#   (tests that bind fixed ports).
function(fot_test)
  cmake_parse_arguments(A "TSAN" "NAME;TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(A_TSAN)
    list(APPEND A_LABELS tsan)
    set_property(GLOBAL APPEND PROPERTY FOT_TSAN_TARGETS ${A_NAME})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-output)
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(${A_NAME} PRIVATE
    FOT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" FOT_BIN_DIR="${FOT_BIN_DIR}"
    FOT_TEST_OUTPUT="${CMAKE_BINARY_DIR}/test-output")
  # Test discovery flattens lists, so the labels travel as one word joined
  # by "_" ("unit_tsan"); ctest -L takes a regular expression, so -L unit and
  # -L tsan both select it.
  string(REPLACE ";" "_" fot_labels "${A_LABELS}")
  set(fot_lock)
  if(A_RESOURCE_LOCK)
    set(fot_lock RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${A_NAME}
    WORKING_DIRECTORY ${FOT_BIN_DIR}
    PROPERTIES LABELS "${fot_labels}" TIMEOUT ${A_TIMEOUT} ${fot_lock}
    DISCOVERY_TIMEOUT 60)
endfunction()
