# Installs the desktop component into PREFIX and checks what a desktop needs
# of one program's part of it: the entry PROGRAM.desktop starts PROGRAM with
# EXEC_ARG (the files or the folder it is given) and passes
# desktop-file-validate (when installed); the project type MIME_TYPE is
# registered for "*.EXTENSION" and the files' leading MAGIC.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAM=... -DEXEC_ARG=%F
#        -DMIME_TYPE=... -DEXTENSION=... -DMAGIC=... -P CheckDesktopInstall.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component desktop --prefix ${PREFIX}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${result}")
endif()
set(entry ${PREFIX}/share/applications/${PROGRAM}.desktop)
set(mime ${PREFIX}/share/mime/packages/${PROGRAM}.xml)
foreach(f ${entry} ${mime})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(STRINGS ${entry} exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=${PROGRAM} ${EXEC_ARG}")
  message(FATAL_ERROR "unexpected ${exec}")
endif()
file(STRINGS ${entry} types REGEX "^MimeType=.*${MIME_TYPE};")
file(STRINGS ${mime} glob REGEX "glob pattern=\"\\*\\.${EXTENSION}\"")
file(STRINGS ${mime} magic REGEX "value=\"${MAGIC}\" offset=\"0\"")
if(NOT types OR NOT glob OR NOT magic)
  message(FATAL_ERROR "the project type is not registered")
endif()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} ${entry} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${out}")
  endif()
endif()
