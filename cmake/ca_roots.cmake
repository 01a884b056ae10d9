# The public web roots the broker connection trusts, embedded at build time
# from Debian's CA bundle (package ca-certificates) -> ca_roots.cpp, which
# joins the core library's generated sources.
set(SARNAVEL_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH "PEM bundle of public web roots to embed")
if(NOT EXISTS ${SARNAVEL_CA_BUNDLE})
  message(FATAL_ERROR "CA bundle ${SARNAVEL_CA_BUNDLE} not found (install ca-certificates)")
endif()
set(SARNAVEL_CA_ROOTS_SOURCE ${SARNAVEL_GENERATED_DIR}/ca_roots.cpp)
add_custom_command(
  OUTPUT ${SARNAVEL_CA_ROOTS_SOURCE}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tools/gen-ca-roots.mjs ${SARNAVEL_CA_BUNDLE} ${SARNAVEL_CA_ROOTS_SOURCE}
  DEPENDS ${SARNAVEL_CA_BUNDLE} ${CMAKE_SOURCE_DIR}/tools/gen-ca-roots.mjs
  COMMENT "Embedding the public web roots"
  VERBATIM)
list(APPEND SARNAVEL_CONFIG_SOURCES ${SARNAVEL_CA_ROOTS_SOURCE})
