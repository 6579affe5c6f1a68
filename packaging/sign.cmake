# Signs the Windows file IN with Authenticode into OUT (the same path to sign in place), for
# packaging/windows.cmake:
#   cmake -DIN=… -DOUT=… -DOSSLSIGNCODE=… -DPFX=… -DPASSWORD_FILE=… -DNAME=… [-DTIMESTAMP_URL=…]
#         -P sign.cmake
# IN does not outlive a failure: a program left unsigned would otherwise count as built, and be
# packed as it is by the next build.
set(arguments sign -pkcs12 ${PFX} -readpass ${PASSWORD_FILE} -h sha256 -n ${NAME})
if(TIMESTAMP_URL)
  list(APPEND arguments -ts ${TIMESTAMP_URL})
endif()
# Written beside OUT and renamed over it, so that OUT is either the old file or the signed one.
execute_process(COMMAND ${OSSLSIGNCODE} ${arguments} -in ${IN} -out ${OUT}.signing
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.signing ${IN})
  message(FATAL_ERROR "Could not sign ${IN}:\n${output}")
endif()
file(RENAME ${OUT}.signing ${OUT})
if(NOT IN STREQUAL OUT)
  file(REMOVE ${IN})
endif()
