# Host build: firmware logic under test, image checks, the virtual board and the stream tools.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

include(${CMAKE_SOURCE_DIR}/cmake/firmware_flags.cmake)
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

set(QUARVEL_HOST_WARNINGS -Wall -Wextra -Werror -Wshadow)
set(QUARVEL_TARGET_DIR ${CMAKE_SOURCE_DIR}/build/target CACHE PATH
    "Build directory of the firmware image (main.o, quarvel.elf, quarvel.map)")

# A GoogleTest binary from every .cpp in a folder; new test files are picked up on rebuild.
function(quarvel_test_binary name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${QUARVEL_HOST_WARNINGS} -ffp-contract=off)
  target_compile_definitions(${name} PRIVATE QUARVEL_TARGET_DIR="${QUARVEL_TARGET_DIR}"
                                             QUARVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARGN})
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
endfunction()

# The application module's portable logic, built for the host with the firmware's numeric flags.
include(${CMAKE_SOURCE_DIR}/Core/Src/module.cmake)   # APP_HOST_SOURCES
add_library(app_host STATIC ${APP_HOST_SOURCES})
set_target_properties(app_host PROPERTIES CXX_STANDARD 17)
target_include_directories(app_host PUBLIC ${QUARVEL_FIRMWARE_INCLUDES})
target_compile_definitions(app_host PUBLIC ${QUARVEL_FIRMWARE_DEFINES} QUARVEL_HOST_BUILD)
target_compile_options(app_host PRIVATE ${QUARVEL_FIRMWARE_CXX_FLAGS} ${QUARVEL_FIRMWARE_WARNINGS})

quarvel_test_binary(firmware_unit_tests ${CMAKE_SOURCE_DIR}/Tests/unit/firmware app_host)

# The heap-growth function on its own: the tests supply the linker symbols it reads.
if(EXISTS ${CMAKE_SOURCE_DIR}/Core/Src/sysmem.cpp)
  add_library(runtime_host STATIC ${CMAKE_SOURCE_DIR}/Core/Src/sysmem.cpp)
  target_include_directories(runtime_host PUBLIC ${QUARVEL_FIRMWARE_INCLUDES})
  target_compile_definitions(runtime_host PUBLIC ${QUARVEL_FIRMWARE_DEFINES} QUARVEL_HOST_BUILD)
  target_compile_options(runtime_host PRIVATE ${QUARVEL_FIRMWARE_CXX_FLAGS} ${QUARVEL_FIRMWARE_WARNINGS})
  quarvel_test_binary(runtime_unit_tests ${CMAKE_SOURCE_DIR}/Tests/unit/runtime runtime_host)
endif()

# Checks on the built image and module, read with libelf.
find_library(LIBELF elf REQUIRED)
find_path(LIBELF_INCLUDE gelf.h REQUIRED)
quarvel_test_binary(image_tests ${CMAKE_SOURCE_DIR}/Tests/image ${LIBELF})

if(EXISTS ${CMAKE_SOURCE_DIR}/Simulator/simulator.cmake)
  include(${CMAKE_SOURCE_DIR}/Simulator/simulator.cmake)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/Tools/tools.cmake)
  include(${CMAKE_SOURCE_DIR}/Tools/tools.cmake)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/Tests/cross/cross_host.cmake)
  include(${CMAKE_SOURCE_DIR}/Tests/cross/cross_host.cmake)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/bench/bench.cmake)
  include(${CMAKE_SOURCE_DIR}/bench/bench.cmake)
endif()
