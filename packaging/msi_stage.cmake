# Copies the files the MSI's cabinet holds into place for wixl and gives the copies one time, since
# the cabinet records each file's: SOURCE_DATE_EPOCH, else the time of the commit being built.
#   cmake -DPAIRS=<source>=<copy>|… -DSOURCE_DIR=<checkout> -P msi_stage.cmake
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
    RESULT_VARIABLE status OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
string(REPLACE "|" ";" pairs "${PAIRS}")
foreach(pair IN LISTS pairs)
  string(REGEX REPLACE "^(.*)=([^=]*)$" "\\1;\\2" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 copy)
  get_filename_component(folder "${copy}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${source}" "${copy}")
  if(epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND touch -d @${epoch} "${copy}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "Could not set the time of ${copy}")
    endif()
  endif()
endforeach()
