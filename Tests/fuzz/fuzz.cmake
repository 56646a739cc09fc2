# libFuzzer harnesses for every parser of outside input: Tests/fuzz/NAME_fuzzer.cpp, each with
# its seed inputs in Tests/fuzz/corpus/NAME. The same harness sources are built two ways:
#   host build (GCC)     each harness with replay_main.cpp, a CTest test fuzz_replay_NAME that runs
#                        it over its corpus, so every seed and every fixed finding stays fixed;
#   QUARVEL_FUZZ=ON      each harness with libFuzzer, AddressSanitizer and UBSan (clang++), for
#                        `make fuzz`, which configures Tests/fuzz/CMakeLists.txt in build/fuzz.
# Both compile only the parser sources the harnesses call, so the fuzz build needs no Unicorn.
option(QUARVEL_FUZZ "Build the parsers' harnesses with libFuzzer and sanitizers (clang++)" OFF)

set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(_fuzz_root ${_fuzz_dir}/../.. ABSOLUTE)

if(QUARVEL_FUZZ)
  set(_fuzz_sanitizers address,undefined)
  set(_fuzz_parser_flags -fsanitize=fuzzer-no-link,${_fuzz_sanitizers}
                         -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  set(_fuzz_harness_flags -fsanitize=fuzzer,${_fuzz_sanitizers} -fno-sanitize-recover=all
                          -fno-omit-frame-pointer -g)
endif()

find_library(LIBELF elf REQUIRED)
if(NOT TARGET CLI11::CLI11)
  find_package(CLI11 CONFIG REQUIRED)
endif()

# The parsers: the report-stream reader and the virtual board's readers of its command line,
# firmware image, recordings, signal settings and fault plan.
file(GLOB _fuzz_stream_sources CONFIGURE_DEPENDS ${_fuzz_root}/Tools/stream/*.cpp)
set(_sim ${_fuzz_root}/Simulator)
add_library(fuzz_parsers STATIC
            ${_fuzz_stream_sources}
            ${_sim}/cli/options.cpp
            ${_sim}/debug/gdb_address.cpp
            ${_sim}/board/elf_image.cpp
            ${_sim}/board/fault_plan.cpp
            ${_sim}/devices/accelerometer.cpp
            ${_sim}/devices/analog_inputs.cpp
            ${_sim}/devices/sample_source.cpp
            ${_sim}/devices/signal_spec.cpp
            ${_sim}/core/file_contents.cpp
            ${_sim}/core/text_excerpt.cpp)
target_include_directories(fuzz_parsers PUBLIC ${_fuzz_root}/Tools/stream ${_sim})
target_compile_options(fuzz_parsers PRIVATE ${QUARVEL_HOST_WARNINGS} -ffp-contract=off
                                            ${_fuzz_parser_flags})
target_link_libraries(fuzz_parsers PUBLIC ${LIBELF} CLI11::CLI11)

file(GLOB _fuzz_harness_sources CONFIGURE_DEPENDS ${_fuzz_dir}/*_fuzzer.cpp)
foreach(source ${_fuzz_harness_sources})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzzer$" "" name ${name})
  set(corpus ${_fuzz_dir}/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz harness ${name}: no seed corpus in ${corpus}")
  endif()
  set(target fuzz_${name})
  add_executable(${target} ${source})
  target_compile_options(${target} PRIVATE ${QUARVEL_HOST_WARNINGS} ${_fuzz_harness_flags})
  target_link_libraries(${target} PRIVATE fuzz_parsers)
  if(QUARVEL_FUZZ)
    target_link_options(${target} PRIVATE ${_fuzz_harness_flags})
  else()
    target_sources(${target} PRIVATE ${_fuzz_dir}/replay_main.cpp)
    add_test(NAME fuzz_replay_${name} COMMAND ${target} ${corpus})
  endif()
endforeach()
