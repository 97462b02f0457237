# Writes the desktop file from its template with MimeType= listing every readable type.
# cmake -DMIME_TOOL=... -DINPUT=zoomvane.desktop.in -DOUTPUT=zoomvane.desktop -P MakeDesktopFile.cmake
execute_process(COMMAND ${MIME_TOOL} OUTPUT_VARIABLE ZV_MIME_TYPES
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR ZV_MIME_TYPES STREQUAL "")
  message(FATAL_ERROR "${MIME_TOOL} failed: ${result}")
endif()
configure_file(${INPUT} ${OUTPUT} @ONLY)
