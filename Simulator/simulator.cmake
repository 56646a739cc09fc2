# The virtual board: library quarvel_sim, the program quarvel-board, and their tests.

# Unicorn 2.1 or later: the copy scripts/bootstrap unpacked under build/deps, else the system's.
set(_unicorn_prefix ${CMAKE_SOURCE_DIR}/build/deps/unicorn/usr)
find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h HINTS ${_unicorn_prefix}/include NO_DEFAULT_PATH)
find_library(UNICORN_LIBRARY unicorn HINTS ${_unicorn_prefix}/lib/x86_64-linux-gnu NO_DEFAULT_PATH)
find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h)
find_library(UNICORN_LIBRARY unicorn)
if(NOT UNICORN_INCLUDE_DIR OR NOT UNICORN_LIBRARY)
  message(FATAL_ERROR "Unicorn 2.1 or later not found: run scripts/bootstrap first")
endif()
add_library(unicorn_engine SHARED IMPORTED)
set_target_properties(unicorn_engine PROPERTIES IMPORTED_LOCATION ${UNICORN_LIBRARY}
                                                INTERFACE_INCLUDE_DIRECTORIES ${UNICORN_INCLUDE_DIR})
get_filename_component(_unicorn_libdir ${UNICORN_LIBRARY} DIRECTORY)
set(CMAKE_BUILD_RPATH ${_unicorn_libdir})

find_package(CLI11 CONFIG QUIET)
if(NOT CLI11_FOUND)
  find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
endif()

file(GLOB QUARVEL_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Simulator/*.cpp)
add_library(quarvel_sim STATIC ${QUARVEL_SIM_SOURCES})
target_include_directories(quarvel_sim PUBLIC ${CMAKE_SOURCE_DIR}/Simulator)
target_compile_options(quarvel_sim PRIVATE ${QUARVEL_HOST_WARNINGS})
target_link_libraries(quarvel_sim PUBLIC unicorn_engine ${LIBELF})

file(GLOB QUARVEL_BOARD_CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Simulator/cli/*.cpp)
if(QUARVEL_BOARD_CLI_SOURCES)
  add_executable(quarvel-board ${QUARVEL_BOARD_CLI_SOURCES})
  target_compile_options(quarvel-board PRIVATE ${QUARVEL_HOST_WARNINGS})
  target_link_libraries(quarvel-board PRIVATE quarvel_sim)
  if(CLI11_FOUND)
    target_link_libraries(quarvel-board PRIVATE CLI11::CLI11)
  else()
    target_include_directories(quarvel-board PRIVATE ${CLI11_INCLUDE_DIR})
  endif()
endif()

# One test binary per folder of Tests/unit/simulator (core, peripherals, i2c, ...).
file(GLOB _sim_test_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/Tests/unit/simulator/*)
foreach(dir IN LISTS _sim_test_dirs)
  if(IS_DIRECTORY ${dir})
    get_filename_component(part ${dir} NAME)
    quarvel_test_binary(simulator_${part}_tests ${dir} quarvel_sim)
  endif()
endforeach()
quarvel_test_binary(system_tests ${CMAKE_SOURCE_DIR}/Tests/system quarvel_sim)

# End-to-end proof of the image on the board against the host reference stream.
file(GLOB _e2e_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tests/system/e2e/*.cpp)
if(_e2e_sources)
  quarvel_test_binary(system_e2e_tests ${CMAKE_SOURCE_DIR}/Tests/system/e2e quarvel_sim reference_stream)
endif()
