# Development only: a local certificate authority with a certificate for the simulated staff
# service, and a minisign key pair for update packages. Made once per build tree; the
# private keys never leave it.
set(KELVOR_PKI_DIR "${CMAKE_BINARY_DIR}/pki")
file(MAKE_DIRECTORY "${KELVOR_PKI_DIR}")

find_program(OPENSSL_EXE openssl REQUIRED)
find_program(MINISIGN_EXE minisign REQUIRED)

function(kelvor_run)
  execute_process(COMMAND ${ARGV} WORKING_DIRECTORY "${KELVOR_PKI_DIR}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dev PKI: ${ARGV0} failed: ${err}")
  endif()
endfunction()

if(NOT EXISTS "${KELVOR_PKI_DIR}/ca.pem")
  message(STATUS "Generating the development certificate authority in ${KELVOR_PKI_DIR}")
  kelvor_run(${OPENSSL_EXE} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
             -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Kelvor Manager development CA"
             -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
  file(REMOVE "${KELVOR_PKI_DIR}/server.pem")
endif()

if(NOT EXISTS "${KELVOR_PKI_DIR}/server.pem")
  file(WRITE "${KELVOR_PKI_DIR}/server.ext"
       "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
       "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n")
  kelvor_run(${OPENSSL_EXE} req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
             -keyout server.key -out server.csr -subj "/CN=127.0.0.1")
  kelvor_run(${OPENSSL_EXE} x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
             -out server.pem -days 825 -extfile server.ext)
endif()

if(NOT EXISTS "${KELVOR_PKI_DIR}/update.pub")
  message(STATUS "Generating the development update signing key in ${KELVOR_PKI_DIR}")
  kelvor_run(${MINISIGN_EXE} -G -W -p update.pub -s update.key)
endif()

if(KELVOR_EXTRA_CA STREQUAL "")
  set(KELVOR_EXTRA_CA "${KELVOR_PKI_DIR}/ca.pem" CACHE FILEPATH "PEM file trusted in addition to the system store" FORCE)
endif()
# The updater takes the key as the base64 of the whole public-key file (148 or 152 characters); an
# older tree may still hold the bare key line (56).
string(LENGTH "${KELVOR_UPDATE_PUBKEY}" pub_length)
if(KELVOR_UPDATE_PUBKEY STREQUAL "" OR pub_length EQUAL 56)
  execute_process(COMMAND ${OPENSSL_EXE} base64 -A -in update.pub WORKING_DIRECTORY "${KELVOR_PKI_DIR}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE pub_file OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dev PKI: could not read update.pub")
  endif()
  set(KELVOR_UPDATE_PUBKEY "${pub_file}" CACHE STRING "minisign public key of update packages" FORCE)
endif()
