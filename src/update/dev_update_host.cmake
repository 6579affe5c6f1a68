# Development builds that update from the loopback update host (tools/devplatform): the test CA,
# the server certificate and the minisign key pair are made in the build folder at configure time
# and never committed; the client is built with that public key and trusts that CA.
option(ORVANE_DEV_UPDATE_HOST "Build a client that updates from the loopback development host" OFF)
set(ORVANE_UPDATE_CA_FILE "" CACHE FILEPATH
    "PEM roots the updater trusts in place of the system's (development builds only)")

if(ORVANE_DEV_UPDATE_HOST)
  set(ORVANE_DEV_UPDATE_KEYS ${CMAKE_BINARY_DIR}/update-keys)
  execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../tools/devplatform/make-update-keys.sh keys
            ${ORVANE_DEV_UPDATE_KEYS}
    RESULT_VARIABLE keys_result)
  if(NOT keys_result EQUAL 0)
    message(FATAL_ERROR "making the development update keys failed")
  endif()
  file(READ ${ORVANE_DEV_UPDATE_KEYS}/pubkey.b64 dev_pubkey)
  string(STRIP "${dev_pubkey}" dev_pubkey)
  set(ORVANE_UPDATE_PUBKEY "${dev_pubkey}" CACHE STRING "" FORCE)
  set(dev_ca ${ORVANE_DEV_UPDATE_KEYS}/ca.pem)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    # The Windows development build runs under Wine, which shows this machine's root as Z:.
    set(dev_ca "Z:${dev_ca}")
  endif()
  set(ORVANE_UPDATE_CA_FILE "${dev_ca}" CACHE FILEPATH "" FORCE)
endif()
