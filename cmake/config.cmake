# Hands the compiled-in configuration to the C++ code (a generated header) and to the
# interface's build (a JSON file that vite.config.ts reads).
# The extra authority goes into the program as text: a path kept for run time would trust
# whatever file sat there later.
set(KELVOR_EXTRA_CA_PEM "")
if(NOT KELVOR_EXTRA_CA STREQUAL "")
  if(NOT EXISTS "${KELVOR_EXTRA_CA}")
    message(FATAL_ERROR "KELVOR_EXTRA_CA names no file: '${KELVOR_EXTRA_CA}'")
  endif()
  file(READ "${KELVOR_EXTRA_CA}" KELVOR_EXTRA_CA_PEM)
  if(NOT KELVOR_EXTRA_CA_PEM MATCHES "-----BEGIN CERTIFICATE-----" OR KELVOR_EXTRA_CA_PEM MATCHES "\\)kelvor_pem")
    message(FATAL_ERROR "KELVOR_EXTRA_CA is not a PEM certificate: '${KELVOR_EXTRA_CA}'")
  endif()
  # A changed file configures again, so the program never holds an old copy.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KELVOR_EXTRA_CA}")
endif()

if(KELVOR_AUTOMATION)
  set(KELVOR_AUTOMATION_VALUE true)
else()
  set(KELVOR_AUTOMATION_VALUE false)
endif()

set(KELVOR_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/kelvor_config.hpp.in" "${KELVOR_GENERATED_DIR}/kelvor/config.hpp" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/ui_config.json.in" "${KELVOR_GENERATED_DIR}/ui-config.json" @ONLY)

add_library(kelvor_config INTERFACE)
target_include_directories(kelvor_config INTERFACE "${KELVOR_GENERATED_DIR}")
