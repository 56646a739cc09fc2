# Our register-level platform layer.
file(GLOB PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Platform/Src/*.cpp)
