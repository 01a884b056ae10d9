set(SARNAVEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(SARNAVEL_CONFIG_SOURCES ${SARNAVEL_GENERATED_DIR}/config_tables.cpp)
file(GLOB _config_inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*.json)
add_custom_command(
  OUTPUT ${SARNAVEL_CONFIG_SOURCES}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tools/gen-config.mjs ${CMAKE_SOURCE_DIR}/config ${SARNAVEL_CONFIG_SOURCES}
  DEPENDS ${_config_inputs} ${CMAKE_SOURCE_DIR}/tools/gen-config.mjs
  COMMENT "Generating product configuration tables"
  VERBATIM)
