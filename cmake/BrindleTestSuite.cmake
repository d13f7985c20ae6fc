# brindle_test_suite(<name> SOURCES <file>...
#                    [IMAGE] [OBJECT] [SIM]
#                    [LIBRARIES <target>...] [DEFINITIONS <NAME=value>...] [DEPENDS <target>...]
#                    [TIMEOUT <seconds>])
#
# One GoogleTest executable, its tests discovered into ctest. Every suite links gtest_main and the
# project's warnings and includes from the source root; the options add what a suite needs:
#   IMAGE   the firmware ELF's path as BRINDLE_ELF, built first
#   OBJECT  the firmware's relocatable object's path as BRINDLE_OBJ (built with the image)
#   SIM     the brindle-sim tool's path as BRINDLE_SIM, built first
#   TIMEOUT a per-test limit for suites whose tests run long (ctest's default otherwise)
#
# Every test runs with glibc's allocator overwriting each block it frees (and hands out), so a
# use of freed memory reads garbage and fails every time, even inside the emulator's library,
# which no sanitizer instruments. (The sanitizer build's allocator ignores this; its own checks
# apply there.)
set(BRINDLE_TEST_ENVIRONMENT "MALLOC_PERTURB_=165")

function(brindle_test_suite name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "IMAGE;OBJECT;SIM" "TIMEOUT" "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "brindle_test_suite(${name}): no SOURCES")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brindle_test_suite(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main brindle_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})

  set(definitions ${arg_DEFINITIONS})
  set(depends ${arg_DEPENDS})
  if(arg_IMAGE)
    list(APPEND definitions BRINDLE_ELF="${BRINDLE_ELF}")
    list(APPEND depends firmware)
  endif()
  if(arg_OBJECT)
    list(APPEND definitions BRINDLE_OBJ="${BRINDLE_OBJ}")
    list(APPEND depends firmware)
  endif()
  if(arg_SIM)
    list(APPEND definitions BRINDLE_SIM="$<TARGET_FILE:brindle-sim>")
    list(APPEND depends brindle-sim)
  endif()
  if(definitions)
    target_compile_definitions(${name} PRIVATE ${definitions})
  endif()
  if(depends)
    list(REMOVE_DUPLICATES depends)
    add_dependencies(${name} ${depends})
  endif()

  if(arg_TIMEOUT)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${arg_TIMEOUT} ENVIRONMENT ${BRINDLE_TEST_ENVIRONMENT})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT ${BRINDLE_TEST_ENVIRONMENT})
  endif()
endfunction()
