# Signs the Windows file IN with Authenticode into OUT (the same path to sign in place), for
# packaging/windows.cmake, with a PKCS#12 file or with a key on a hardware token (PKCS#11):
#   cmake -DIN=… -DOUT=… -DOSSLSIGNCODE=… -DPASSWORD_FILE=… -DNAME=… [-DTIMESTAMP_URL=…]
#         ( -DPFX=… | -DPKCS11_MODULE=… -DKEY=pkcs11:… -DCERT=<file or pkcs11:…> [-DENGINE=…] )
#         -P sign.cmake
# PASSWORD_FILE holds the PKCS#12 file's password or the token's PIN; osslsigncode reads it itself.
# IN does not outlive a failure: a program left unsigned would otherwise count as built, and be
# packed as it is by the next build.
# A pkcs11: URI holds semicolons, so KEY and CERT are passed quoted, never through a list.
if(PFX)
  set(signer -pkcs12 ${PFX})
else()
  # The token's key through OpenSSL's PKCS#11 engine; its certificate from a file or the token.
  set(signer -pkcs11module ${PKCS11_MODULE})
  if(ENGINE)
    list(APPEND signer -pkcs11engine ${ENGINE})
  endif()
  if(CERT MATCHES "^pkcs11:")
    list(APPEND signer -pkcs11cert)
  else()
    list(APPEND signer -certs)
  endif()
endif()
set(options -readpass ${PASSWORD_FILE} -h sha256 -n ${NAME})
if(TIMESTAMP_URL)
  list(APPEND options -ts ${TIMESTAMP_URL})
endif()
# Written beside OUT and renamed over it, so that OUT is either the old file or the signed one.
# No input: a token that wants its PIN typed in fails here instead of holding the build.
set(run INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(PFX)
  execute_process(COMMAND ${OSSLSIGNCODE} sign ${signer} ${options} -in ${IN} -out ${OUT}.signing
    ${run})
else()
  execute_process(COMMAND ${OSSLSIGNCODE} sign ${signer} "${CERT}" -key "${KEY}" ${options}
    -in ${IN} -out ${OUT}.signing ${run})
endif()
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.signing ${IN})
  message(FATAL_ERROR "Could not sign ${IN}:\n${output}")
endif()
file(RENAME ${OUT}.signing ${OUT})
if(NOT IN STREQUAL OUT)
  file(REMOVE ${IN})
endif()
