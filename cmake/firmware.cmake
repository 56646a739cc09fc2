# The firmware image quarvel.elf and the relocatable application module main.o.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

include(${CMAKE_SOURCE_DIR}/cmake/firmware_flags.cmake)
include(${CMAKE_SOURCE_DIR}/Core/Src/module.cmake)     # APP_MODULE_SOURCES
include(${CMAKE_SOURCE_DIR}/Core/board.cmake)          # BOARD_SOURCES, LINKER_SCRIPT
include(${CMAKE_SOURCE_DIR}/Platform/platform.cmake)   # PLATFORM_SOURCES

set(FIRMWARE_COMPILE_OPTIONS ${QUARVEL_FIRMWARE_CXX_FLAGS} ${QUARVEL_FIRMWARE_WARNINGS}
    -O2 -g -ffunction-sections -fdata-sections
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-common)

function(quarvel_firmware_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${QUARVEL_FIRMWARE_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${QUARVEL_FIRMWARE_DEFINES})
  target_compile_options(${name} PRIVATE ${FIRMWARE_COMPILE_OPTIONS})
endfunction()

quarvel_firmware_objects(app_module ${APP_MODULE_SOURCES})
quarvel_firmware_objects(board_support ${BOARD_SOURCES})
quarvel_firmware_objects(platform ${PLATFORM_SOURCES})

# Deliverable main: the application's translation units partially linked into one object.
set(MAIN_OBJECT ${CMAKE_BINARY_DIR}/main.o)
add_custom_command(
  OUTPUT ${MAIN_OBJECT}
  COMMAND ${QUARVEL_CROSS_LD} -r -o ${MAIN_OBJECT} $<TARGET_OBJECTS:app_module>
  DEPENDS $<TARGET_OBJECTS:app_module>
  COMMAND_EXPAND_LISTS
  COMMENT "Partially linking the application module main.o")
add_custom_target(main_module ALL DEPENDS ${MAIN_OBJECT})
add_dependencies(main_module app_module)

# Deliverable quarvel: main.o + board support + platform + newlib-nano with float printf.
add_executable(quarvel ${MAIN_OBJECT} $<TARGET_OBJECTS:board_support> $<TARGET_OBJECTS:platform>)
set_source_files_properties(${MAIN_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_dependencies(quarvel main_module)
set_target_properties(quarvel PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${LINKER_SCRIPT})
target_link_options(quarvel PRIVATE
  -T${LINKER_SCRIPT} --specs=nano.specs -u _printf_float
  -Wl,--gc-sections -Wl,-Map=${CMAKE_BINARY_DIR}/quarvel.map -Wl,--cref
  -Wl,--no-warn-rwx-segments)
target_link_libraries(quarvel PRIVATE m)

add_custom_command(TARGET quarvel POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:quarvel> ${CMAKE_BINARY_DIR}/quarvel.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:quarvel> ${CMAKE_BINARY_DIR}/quarvel.hex
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/size-report $<TARGET_FILE:quarvel>
          ${CMAKE_BINARY_DIR}/size-report.txt
  COMMENT "Writing quarvel.bin, quarvel.hex and the size report")
