# Packs the MCP Bundle, a zip that desktop hosts install in one step:
#   manifest.json
#   server/wendrel-agent        the Linux program, executable
#   server/wendrel-agent.exe    the Windows program
#   README.md, LICENSE
#
#   cmake -DMANIFEST=... -DLINUX_PROGRAM=... -DWINDOWS_PROGRAM=... -DDOCS_DIR=...
#         -DOUTPUT=....mcpb -P pack_bundle.cmake
#
# Only files go into the zip, no folder entries (the official unpacker writes
# every entry as a file), and each keeps the Unix mode it is staged with, so
# the Linux program stays executable when a host unpacks it.
foreach(input MANIFEST LINUX_PROGRAM WINDOWS_PROGRAM DOCS_DIR)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "pack_bundle: ${input} \"${${input}}\" does not exist; build it first")
  endif()
endforeach()
if(NOT OUTPUT)
  message(FATAL_ERROR "pack_bundle: OUTPUT is not set")
endif()

set(stage "${OUTPUT}.stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/server")

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(runnable ${readable} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
function(stage from to)
  file(COPY_FILE "${from}" "${stage}/${to}")
  file(CHMOD "${stage}/${to}" PERMISSIONS ${ARGN})
endfunction()
stage("${MANIFEST}" manifest.json ${readable})
stage("${LINUX_PROGRAM}" server/wendrel-agent ${runnable})
stage("${WINDOWS_PROGRAM}" server/wendrel-agent.exe ${runnable})
stage("${DOCS_DIR}/README.md" README.md ${readable})
stage("${DOCS_DIR}/LICENSE" LICENSE ${readable})

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}.tmp" --format=zip
          manifest.json server/wendrel-agent server/wendrel-agent.exe README.md LICENSE
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE status)
file(REMOVE_RECURSE "${stage}")
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "pack_bundle: zipping failed (${status})")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
message(STATUS "Packed ${OUTPUT}")
