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

configure_file("${CMAKE_CURRENT_LIST_DIR}/kelvor_version.cpp.in" "${KELVOR_GENERATED_DIR}/kelvor/version.cpp" @ONLY)

add_library(kelvor_config STATIC "${KELVOR_GENERATED_DIR}/kelvor/version.cpp")
target_include_directories(kelvor_config PUBLIC "${KELVOR_GENERATED_DIR}")

# The version as an object of its own: an executable that links one of these ahead of the
# libraries carries that version instead of the project's (kelvor_config's member is then not
# pulled from its archive).
function(kelvor_version_object target version)
  set(PROJECT_VERSION "${version}")
  set(source "${KELVOR_GENERATED_DIR}/${target}/version.cpp")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kelvor_version.cpp.in" "${source}" @ONLY)
  add_library(${target} OBJECT "${source}")
  target_include_directories(${target} PRIVATE "${KELVOR_GENERATED_DIR}")
endfunction()
