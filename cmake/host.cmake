# Host build: the firmware's portable logic, the virtual board, the stream tools, every test and
# the benchmarks.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

include(${CMAKE_SOURCE_DIR}/cmake/firmware_flags.cmake)

set(QUARVEL_HOST_WARNINGS -Wall -Wextra -Werror -Wshadow)
set(QUARVEL_TARGET_DIR ${CMAKE_SOURCE_DIR}/build/target CACHE PATH
    "Build directory of the firmware image (main.o, quarvel.elf, quarvel.map)")

find_library(LIBELF elf REQUIRED)
find_path(LIBELF_INCLUDE gelf.h REQUIRED)
find_package(CLI11 CONFIG QUIET)
if(NOT CLI11_FOUND)
  find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CLI11_INCLUDE_DIR})
endif()

# The application module's portable logic, built for the host with the firmware's numeric flags.
include(${CMAKE_SOURCE_DIR}/Core/Src/module.cmake)   # APP_HOST_SOURCES
add_library(app_host STATIC ${APP_HOST_SOURCES})
set_target_properties(app_host PROPERTIES CXX_STANDARD 17)
target_include_directories(app_host PUBLIC ${QUARVEL_FIRMWARE_INCLUDES})
target_compile_definitions(app_host PUBLIC ${QUARVEL_FIRMWARE_DEFINES} QUARVEL_HOST_BUILD)
target_compile_options(app_host PRIVATE ${QUARVEL_FIRMWARE_CXX_FLAGS} ${QUARVEL_FIRMWARE_WARNINGS})

# The heap-growth function on its own: its tests supply the linker symbols it reads.
add_library(runtime_host STATIC ${CMAKE_SOURCE_DIR}/Core/Src/sysmem.cpp)
target_include_directories(runtime_host PUBLIC ${QUARVEL_FIRMWARE_INCLUDES})
target_compile_definitions(runtime_host PUBLIC ${QUARVEL_FIRMWARE_DEFINES} QUARVEL_HOST_BUILD)
target_compile_options(runtime_host PRIVATE ${QUARVEL_FIRMWARE_CXX_FLAGS} ${QUARVEL_FIRMWARE_WARNINGS})

include(${CMAKE_SOURCE_DIR}/Simulator/simulator.cmake)
include(${CMAKE_SOURCE_DIR}/Tools/tools.cmake)
include(${CMAKE_SOURCE_DIR}/Tests/tests.cmake)
include(${CMAKE_SOURCE_DIR}/bench/bench.cmake)
