# Gives the MSI made by wixl a package code of its contents instead of wixl's random one, so that
# two builds of one commit make the same MSI, and another MSI of the same version gets another code:
#   cmake -DMSIBUILD=… -DMSI=… -DNAMESPACE=<upgrade code> -DNAME=… -DAUTHOR=… -DTEMPLATE=…
#         -DFILES=<what the MSI is made of, separated by |> -P msi_package_code.cmake
string(REPLACE "|" ";" files "${FILES}")
set(digest "")
foreach(file IN LISTS files)
  file(SHA256 "${file}" hash)
  string(APPEND digest "${hash}\n")
endforeach()
string(UUID code NAMESPACE ${NAMESPACE} NAME "${digest}" TYPE SHA1 UPPER)
# msibuild -s rewrites the title (and subject), author, template and package code of the summary.
execute_process(COMMAND ${MSIBUILD} ${MSI} -s "${NAME}" "${AUTHOR}" "${TEMPLATE}" "{${code}}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "msibuild could not set the package code of ${MSI}")
endif()
