# Host tools for the report stream: the reader library quarvel_stream and the program
# quarvel-view (check, export, plot, live dashboard). Their tests are in Tests/tests.cmake; the
# dashboard's npm packages are installed in QUARVEL_WEB_BUILD_DIR for them.

file(GLOB QUARVEL_STREAM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tools/stream/*.cpp)
add_library(quarvel_stream STATIC ${QUARVEL_STREAM_SOURCES})
target_include_directories(quarvel_stream PUBLIC ${CMAKE_SOURCE_DIR}/Tools/stream)
target_compile_options(quarvel_stream PRIVATE ${QUARVEL_HOST_WARNINGS} -ffp-contract=off)

# --- The dashboard's page and script, bundled with npm packages at build time -----------------
set(_web_src ${CMAKE_SOURCE_DIR}/Tools/web)
set(_web_build ${CMAKE_BINARY_DIR}/web)
set(QUARVEL_WEB_BUILD_DIR ${_web_build})
set(_web_assets_cpp ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
find_program(NPM_EXECUTABLE npm)
if(NPM_EXECUTABLE)
  file(GLOB _web_sources CONFIGURE_DEPENDS ${_web_src}/src/*)
  set(_web_installed ${_web_build}/node_modules/.package-lock.json)
  file(MAKE_DIRECTORY ${_web_build})
  add_custom_command(
    OUTPUT ${_web_installed}
    COMMAND ${CMAKE_COMMAND} -E copy ${_web_src}/package.json ${_web_src}/package-lock.json
            ${_web_build}
    COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${_web_build}
    DEPENDS ${_web_src}/package.json ${_web_src}/package-lock.json
    COMMENT "Installing the dashboard's npm packages"
    VERBATIM)
  add_custom_command(
    OUTPUT ${_web_build}/dist/app.js ${_web_build}/dist/app.css
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${_web_src}/src ${_web_build}/src
    COMMAND ${_web_build}/node_modules/.bin/esbuild ${_web_build}/src/main.js --bundle --minify
            --log-level=warning --outfile=${_web_build}/dist/app.js
    DEPENDS ${_web_installed} ${_web_sources}
    COMMENT "Bundling the dashboard"
    VERBATIM)
  # Entries separated by ^, fields by | (a ; would split the command's arguments).
  set(_assets "/|html|${_web_src}/src/index.html^/app.js|js|${_web_build}/dist/app.js^"
              "/app.css|css|${_web_build}/dist/app.css")
  string(CONCAT _assets ${_assets})
  add_custom_command(
    OUTPUT ${_web_assets_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${_web_assets_cpp} "-DASSETS=${_assets}"
            -P ${_web_src}/embed_assets.cmake
    DEPENDS ${_web_build}/dist/app.js ${_web_build}/dist/app.css ${_web_src}/src/index.html
            ${_web_src}/embed_assets.cmake
    COMMENT "Embedding the dashboard in quarvel-view"
    VERBATIM)
else()
  message(WARNING "npm not found: quarvel-view is built without its live dashboard; "
                  "install nodejs and npm (scripts/bootstrap) and configure again.")
  add_custom_command(
    OUTPUT ${_web_assets_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${_web_assets_cpp} -P ${_web_src}/embed_assets.cmake
    DEPENDS ${_web_src}/embed_assets.cmake
    VERBATIM)
endif()

# --- quarvel-view -----------------------------------------------------------------------------
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
find_library(CPP_HTTPLIB_LIBRARY cpp-httplib REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)

file(GLOB_RECURSE QUARVEL_VIEW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tools/view/*.cpp)
list(FILTER QUARVEL_VIEW_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(quarvel_view STATIC ${QUARVEL_VIEW_SOURCES} ${_web_assets_cpp})
# The board's state lines are declared by the board, in a header of its own that needs none of
# the simulator's libraries (Simulator/core/board_state_line.h): the view includes it from there.
target_include_directories(quarvel_view PUBLIC ${CMAKE_SOURCE_DIR}/Tools/view
                                               ${CMAKE_SOURCE_DIR}/Simulator)
target_compile_options(quarvel_view PRIVATE ${QUARVEL_HOST_WARNINGS} -ffp-contract=off)
target_link_libraries(quarvel_view PUBLIC quarvel_stream PkgConfig::CAIRO ${CPP_HTTPLIB_LIBRARY}
                                          Threads::Threads nlohmann_json::nlohmann_json)

add_executable(quarvel-view ${CMAKE_SOURCE_DIR}/Tools/view/main.cpp)
target_compile_options(quarvel-view PRIVATE ${QUARVEL_HOST_WARNINGS})
target_link_libraries(quarvel-view PRIVATE quarvel_view CLI11::CLI11)
