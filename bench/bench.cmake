# Benchmarks: programs that print figures of the firmware and the board, never pass or fail on
# them. BENCHMARKS.md at the repository root lists the figures and the commands behind them.
add_executable(firmware_figures ${CMAKE_SOURCE_DIR}/bench/firmware_figures.cpp)
target_compile_options(firmware_figures PRIVATE ${QUARVEL_HOST_WARNINGS})
target_compile_definitions(firmware_figures PRIVATE QUARVEL_TARGET_DIR="${QUARVEL_TARGET_DIR}")
target_link_libraries(firmware_figures PRIVATE quarvel_sim)

# A soak of the image on the board under random scenarios (bench/soak.cpp says how to run it).
add_executable(soak ${CMAKE_SOURCE_DIR}/bench/soak.cpp)
target_compile_options(soak PRIVATE ${QUARVEL_HOST_WARNINGS} -ffp-contract=off)
target_link_libraries(soak PRIVATE system_test_support)

# The time a debugger's step back takes over a long run (bench/step_back.cpp).
add_executable(step_back ${CMAKE_SOURCE_DIR}/bench/step_back.cpp)
target_compile_options(step_back PRIVATE ${QUARVEL_HOST_WARNINGS})
target_compile_definitions(step_back PRIVATE QUARVEL_TARGET_DIR="${QUARVEL_TARGET_DIR}")
target_link_libraries(step_back PRIVATE quarvel_sim)
