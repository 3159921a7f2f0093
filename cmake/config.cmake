# Hands the compiled-in configuration to the C++ code (a generated header) and to the
# interface's build (a JSON file that vite.config.ts reads).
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
