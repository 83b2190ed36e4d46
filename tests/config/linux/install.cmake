# Installs the build into a fresh prefix and checks what a desktop finds there: the program, the
# desktop entry and AppStream data (both accepted by their validators), and the mark in every
# hicolor size. Run by CTest with BUILD, PREFIX and IDENTIFIER set.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(desktop ${PREFIX}/share/applications/${IDENTIFIER}.desktop)
set(metainfo ${PREFIX}/share/metainfo/${IDENTIFIER}.metainfo.xml)
set(expected ${PREFIX}/bin/zarvo ${desktop} ${metainfo})
foreach(size 16 24 32 48 64 128 256 512)
  list(APPEND expected ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png)
endforeach()
foreach(file ${expected})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(READ ${desktop} entry)
foreach(line "Exec=zarvo" "Icon=${IDENTIFIER}" "Name=Zarvo")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks ${line}:\n${entry}")
  endif()
endforeach()

foreach(check "desktop-file-validate;${desktop}" "appstreamcli;validate;--no-net;${metainfo}")
  execute_process(COMMAND ${check} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${check} refused it:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
