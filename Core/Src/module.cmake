# Translation units of the application module, partially linked into main.o on the target.
set(APP_MODULE_SOURCES
  ${CMAKE_SOURCE_DIR}/Core/Src/main.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/monitor.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/spectrum.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/window.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/axis_stats.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/sensor_bus.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/capture.cpp
  ${CMAKE_SOURCE_DIR}/Core/Src/report.cpp)
# The same units minus the entry point and board bring-up: what host tests link.
set(APP_HOST_SOURCES ${APP_MODULE_SOURCES})
list(FILTER APP_HOST_SOURCES EXCLUDE REGEX "/main\\.cpp$")
