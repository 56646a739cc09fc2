# Every test target of the host build. Host unit tests of the firmware's logic, checks on the
# built image, the simulator's parts, the image on the virtual board, the stream tools, and the
# numeric cross-check under QEMU (its image is built by Tests/cross/cross_target.cmake).
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# quarvel_test_binary(NAME DIR LIBRARIES...): a GoogleTest binary from every .cpp in DIR. Its
# tests are named NAME.Suite.Test; a value-parameterized one ends in the name its suite gives the
# case, or in the case's index (NO_PRETTY_VALUES: not the printed value, which for a struct is a
# hex dump of its bytes, pointers included, and so changes from build to build).
function(quarvel_test_binary name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "${name}: no test sources in ${dir}")
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${QUARVEL_HOST_WARNINGS} -ffp-contract=off)
  target_compile_definitions(${name} PRIVATE QUARVEL_TARGET_DIR="${QUARVEL_TARGET_DIR}"
                                             QUARVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARGN})
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()

set(_tests ${CMAKE_SOURCE_DIR}/Tests)

# wait_until.h: the tests that hand work to another thread or process wait on a condition.
add_library(test_wait_until INTERFACE)
target_include_directories(test_wait_until INTERFACE ${_tests}/support)
target_link_libraries(test_wait_until INTERFACE GTest::gtest)

# --- The firmware's logic and the built image ---------------------------------------------------
quarvel_test_binary(firmware_unit_tests ${_tests}/unit/firmware app_host)
quarvel_test_binary(runtime_unit_tests ${_tests}/unit/runtime runtime_host)
quarvel_test_binary(image_tests ${_tests}/image ${LIBELF})

# --- The simulator, part by part ----------------------------------------------------------------
# Benches shared by the parts' tests: partial boards, core test programs, test images.
file(GLOB _bench_sources CONFIGURE_DEPENDS ${_tests}/unit/simulator/benches/*.cpp)
add_library(simulator_benches STATIC ${_bench_sources})
target_include_directories(simulator_benches PUBLIC ${_tests}/unit/simulator)
target_compile_options(simulator_benches PRIVATE ${QUARVEL_HOST_WARNINGS})
target_compile_definitions(simulator_benches PRIVATE QUARVEL_TARGET_DIR="${QUARVEL_TARGET_DIR}")
target_link_libraries(simulator_benches PUBLIC quarvel_sim GTest::gtest)

foreach(part core devices peripherals board debug cli)
  quarvel_test_binary(simulator_${part}_tests ${_tests}/unit/simulator/${part} simulator_benches)
endforeach()
target_link_libraries(simulator_debug_tests PRIVATE test_wait_until)
target_link_libraries(simulator_cli_tests PRIVATE test_wait_until)
add_dependencies(simulator_cli_tests quarvel-board)  # runs the program built beside it

# --- The image on the virtual board -------------------------------------------------------------
# The reference-stream library computes, through the firmware's own analysis code, the bytes the
# firmware sends for given samples, and reads such a stream back along its layout; the system
# tests and the cross-check hold output to it.
add_library(reference_stream STATIC ${_tests}/support/reference_stream.cpp
                                    ${_tests}/support/stream_layout.cpp)
target_include_directories(reference_stream PUBLIC ${_tests}/support)
target_compile_options(reference_stream PRIVATE ${QUARVEL_HOST_WARNINGS} -ffp-contract=off)
target_link_libraries(reference_stream PUBLIC app_host)
quarvel_test_binary(reference_stream_tests ${_tests}/support/tests reference_stream)

# Both system test binaries run the image through one harness and read the board's report stream
# with the tools' parser.
file(GLOB _system_support_sources CONFIGURE_DEPENDS ${_tests}/system/support/*.cpp)
add_library(system_test_support STATIC ${_system_support_sources})
target_include_directories(system_test_support PUBLIC ${_tests}/system/support)
target_compile_options(system_test_support PRIVATE ${QUARVEL_HOST_WARNINGS})
target_compile_definitions(system_test_support PRIVATE QUARVEL_TARGET_DIR="${QUARVEL_TARGET_DIR}")
target_link_libraries(system_test_support PUBLIC quarvel_sim quarvel_stream reference_stream)

quarvel_test_binary(system_tests ${_tests}/system system_test_support simulator_benches)
quarvel_test_binary(system_e2e_tests ${_tests}/system/e2e system_test_support)

# --- The numeric cross-check under QEMU ---------------------------------------------------------
find_program(QEMU_SYSTEM_ARM qemu-system-arm)
if(NOT QEMU_SYSTEM_ARM)
  set(QEMU_SYSTEM_ARM qemu-system-arm)
endif()
quarvel_test_binary(cross_check_tests ${_tests}/cross reference_stream)
target_compile_definitions(cross_check_tests PRIVATE QUARVEL_QEMU_SYSTEM_ARM="${QEMU_SYSTEM_ARM}")

# --- The stream tools ---------------------------------------------------------------------------
# Report streams printed as the monitor prints them, for the tests.
add_library(tools_test_support STATIC ${CMAKE_SOURCE_DIR}/Tools/tests/support/stream_builder.cpp)
target_include_directories(tools_test_support PUBLIC ${CMAKE_SOURCE_DIR}/Tools/tests/support)
target_compile_options(tools_test_support PRIVATE ${QUARVEL_HOST_WARNINGS})
target_link_libraries(tools_test_support PUBLIC quarvel_stream)

add_executable(tools_sample_stream ${CMAKE_SOURCE_DIR}/Tools/tests/support/sample_stream.cpp)
target_compile_options(tools_sample_stream PRIVATE ${QUARVEL_HOST_WARNINGS} -ffp-contract=off)
target_link_libraries(tools_sample_stream PRIVATE tools_test_support)

quarvel_test_binary(tools_stream_tests ${CMAKE_SOURCE_DIR}/Tools/tests/stream tools_test_support)
quarvel_test_binary(tools_view_tests ${CMAKE_SOURCE_DIR}/Tools/tests/view quarvel_view
                    tools_test_support test_wait_until)
target_compile_definitions(tools_view_tests PRIVATE
                           QUARVEL_VIEW_PROGRAM="$<TARGET_FILE:quarvel-view>")
add_dependencies(tools_view_tests quarvel-view)

# The image on the virtual board, its output checked by quarvel-view.
add_test(NAME tools_board_stream_check
         COMMAND ${CMAKE_SOURCE_DIR}/Tools/tests/board/board_stream_check.sh
                 $<TARGET_FILE:quarvel-board> ${QUARVEL_TARGET_DIR}/quarvel.elf
                 $<TARGET_FILE:quarvel-view> ${CMAKE_BINARY_DIR}/tools-test-output)
set_tests_properties(tools_board_stream_check PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)

# make run's knobs: BOARD_ARGS options a knob owns refused, a taken PORT said before building.
add_test(NAME tools_make_knobs
         COMMAND ${CMAKE_SOURCE_DIR}/Tools/tests/make/make_knobs_test.sh ${CMAKE_SOURCE_DIR}
                 $<TARGET_FILE:quarvel-view>)

# The dashboard end to end in headless Chromium, driven by Playwright from the npm registry.
# Exit status 77 (skipped) when Debian's chromium is not installed.
if(NPM_EXECUTABLE)
  find_program(NODE_EXECUTABLE node REQUIRED)
  set(_dashboard_source QUARVEL_SAMPLE_STREAM=$<TARGET_FILE:tools_sample_stream>
      QUARVEL_BOARD=$<TARGET_FILE:quarvel-board> QUARVEL_FIRMWARE=${QUARVEL_TARGET_DIR}/quarvel.elf)
  add_test(NAME tools_dashboard
           COMMAND ${CMAKE_COMMAND} -E env QUARVEL_VIEW=$<TARGET_FILE:quarvel-view>
                   QUARVEL_NODE_MODULES=${QUARVEL_WEB_BUILD_DIR}/node_modules
                   QUARVEL_SCREENSHOT=${CMAKE_BINARY_DIR}/dashboard.png ${_dashboard_source}
                   ${CMAKE_SOURCE_DIR}/Tools/tests/dashboard/run_dashboard_test.sh
                   ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/Tools/tests/dashboard/dashboard.test.mjs)
  set_tests_properties(tools_dashboard PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endif()

# --- The layout ---------------------------------------------------------------------------------
add_test(NAME simulator_layers COMMAND ${_tests}/layout/simulator_layers.sh
                                       ${CMAKE_SOURCE_DIR}/Simulator)

# --- The input parsers' fuzz harnesses, replayed over their corpora ------------------------------
include(${CMAKE_SOURCE_DIR}/Tests/fuzz/fuzz.cmake)
