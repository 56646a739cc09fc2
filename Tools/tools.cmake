# Host tools for the report stream: the reader library quarvel_stream, the program quarvel-view
# and their tests.

file(GLOB QUARVEL_STREAM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tools/stream/*.cpp)
add_library(quarvel_stream STATIC ${QUARVEL_STREAM_SOURCES})
target_include_directories(quarvel_stream PUBLIC ${CMAKE_SOURCE_DIR}/Tools/stream)
target_compile_options(quarvel_stream PRIVATE ${QUARVEL_HOST_WARNINGS} -ffp-contract=off)

quarvel_test_binary(tools_stream_tests ${CMAKE_SOURCE_DIR}/Tools/tests/stream quarvel_stream)
