# Board support and start-up modules linked around main.o into quarvel.elf.
set(BOARD_SOURCES
  ${CMAKE_SOURCE_DIR}/Core/Startup/startup_stm32f401retx.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/system_stm32f4xx.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/stm32f4xx_hal_msp.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/stm32f4xx_it.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/syscalls.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/sysmem.cpp)
set(LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/STM32F401RETX_FLASH.ld)
