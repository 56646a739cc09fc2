# Flags shared by every build of firmware sources, on the target and on the host: the
# numerics must give the same bits on both (no fused multiply-add, no double promotion).
set(QUARVEL_FIRMWARE_DEFINES STM32F401xE USE_HAL_DRIVER DEBUG)
set(QUARVEL_FIRMWARE_CXX_FLAGS -ffp-contract=off -fno-fast-math)
set(QUARVEL_FIRMWARE_WARNINGS -Wall -Wextra -Werror -Wdouble-promotion -Wshadow)
set(QUARVEL_FIRMWARE_INCLUDES ${CMAKE_SOURCE_DIR}/Core/Inc ${CMAKE_SOURCE_DIR}/Core/Src
    ${CMAKE_SOURCE_DIR}/Platform/Inc)
