# Checks that the built .exe carries its application manifest.
# Usage: cmake -DEXE=path/to/wendrel-agent.exe -P check_manifest.cmake
file(STRINGS "${EXE}" manifest REGEX "asInvoker|activeCodePage")
string(JOIN "\n" text ${manifest})
foreach(needle "level=\"asInvoker\" uiAccess=\"false\"" ">UTF-8</activeCodePage>")
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${EXE} lacks ${needle} in its manifest")
  endif()
endforeach()
message(STATUS "manifest embedded: asInvoker, activeCodePage UTF-8")
