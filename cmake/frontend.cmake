# vite build -> web-dist/ -> tools/gen-assets.mjs -> assets_catalogue.cpp.
# SARNAVEL_SKIP_WEB uses a tiny stand-in front-end (tests/native/stub-web) so
# native unit work does not wait for the page build.
option(SARNAVEL_SKIP_WEB "Embed the stand-in front-end instead of building web/" OFF)

set(SARNAVEL_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/assets_catalogue.cpp)
if(SARNAVEL_SKIP_WEB)
  set(SARNAVEL_WEB_DIST ${CMAKE_SOURCE_DIR}/tests/native/stub-web)
  file(GLOB_RECURSE _web_outputs CONFIGURE_DEPENDS ${SARNAVEL_WEB_DIST}/*)
  set(_web_stamp)
else()
  # The test build's pages reach the fake cloud; the release bundle carries only the real one.
  if(SARNAVEL_TEST_BUILD)
    set(SARNAVEL_WEB_MODE test)
  else()
    set(SARNAVEL_WEB_MODE production)
  endif()
  set(SARNAVEL_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
  file(GLOB_RECURSE _web_inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*)
  list(APPEND _web_inputs ${CMAKE_SOURCE_DIR}/config/cloud.json)
  set(_web_stamp ${CMAKE_BINARY_DIR}/web-dist.stamp)
  add_custom_command(
    OUTPUT ${_web_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${SARNAVEL_WEB_DIST}
    COMMAND ${NPM} run --silent build:web -- --mode ${SARNAVEL_WEB_MODE} --outDir ${SARNAVEL_WEB_DIST} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${_web_stamp}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    DEPENDS ${_web_inputs} ${CMAKE_SOURCE_DIR}/package-lock.json
    COMMENT "Building the front-end (vite build)"
    VERBATIM)
endif()

add_custom_command(
  OUTPUT ${SARNAVEL_ASSETS_SOURCE}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tools/gen-assets.mjs ${SARNAVEL_WEB_DIST} ${SARNAVEL_ASSETS_SOURCE}
  DEPENDS ${_web_stamp} ${_web_outputs} ${CMAKE_SOURCE_DIR}/tools/gen-assets.mjs
  COMMENT "Embedding the front-end assets"
  VERBATIM)
