# Cross-check image for QEMU's mps2-an386 (Cortex-M4F): the firmware's numeric core and heap
# growth, built exactly like the firmware's objects, with a semihosting main, start-up and
# memory layout of its own. Output: quarvel-cross.elf next to quarvel.elf.
set(CROSS_DIR ${CMAKE_SOURCE_DIR}/Tests/cross)
set(CROSS_LINKER_SCRIPT ${CROSS_DIR}/image/mps2_an386.ld)

quarvel_firmware_objects(cross_numeric_core
  ${CMAKE_SOURCE_DIR}/Core/Src/spectrum.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/window.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/monitor.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/sysmem.cpp)

quarvel_firmware_objects(cross_image_main
  ${CROSS_DIR}/image/cross_main.cpp
  ${CROSS_DIR}/image/startup.cpp
  ${CROSS_DIR}/image/semihosting.cpp)
target_include_directories(cross_image_main PRIVATE ${CROSS_DIR} ${CMAKE_SOURCE_DIR}/Tests/support
                                                ${CMAKE_SOURCE_DIR}/Core/Startup)

add_executable(quarvel-cross
  $<TARGET_OBJECTS:cross_numeric_core> $<TARGET_OBJECTS:cross_image_main>)
set_target_properties(quarvel-cross PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${CROSS_LINKER_SCRIPT})
target_link_options(quarvel-cross PRIVATE
  -T${CROSS_LINKER_SCRIPT} --specs=nano.specs --specs=rdimon.specs -u _printf_float
  -Wl,--gc-sections -Wl,-Map=${CMAKE_BINARY_DIR}/quarvel-cross.map
  -Wl,--no-warn-rwx-segments)
target_link_libraries(quarvel-cross PRIVATE m)
