# Host side of the numeric cross-check. The reference-stream library computes, through the
# firmware's own analysis code, the bytes the firmware sends for given samples (the system tests
# use it too); the cross-check test runs quarvel-cross.elf under QEMU and holds its output to
# the same library's streams.
add_library(reference_stream STATIC ${CMAKE_SOURCE_DIR}/Tests/support/reference_stream.cpp)
target_include_directories(reference_stream PUBLIC ${CMAKE_SOURCE_DIR}/Tests/support)
target_compile_options(reference_stream PRIVATE ${QUARVEL_HOST_WARNINGS} -ffp-contract=off)
target_link_libraries(reference_stream PUBLIC app_host)

quarvel_test_binary(reference_stream_tests ${CMAKE_SOURCE_DIR}/Tests/support/tests
                    reference_stream)

find_program(QEMU_SYSTEM_ARM qemu-system-arm)
if(NOT QEMU_SYSTEM_ARM)
  set(QEMU_SYSTEM_ARM qemu-system-arm)
endif()
quarvel_test_binary(cross_check_tests ${CMAKE_SOURCE_DIR}/Tests/cross reference_stream)
target_compile_definitions(cross_check_tests PRIVATE QUARVEL_QEMU_SYSTEM_ARM="${QEMU_SYSTEM_ARM}")
