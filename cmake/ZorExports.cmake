# A shared library exports exactly the names of its exports file and nothing
# else. The exports file is the library's ordinal table: one "ordinal name"
# pair a line, '#' starts a comment. ELF has no ordinals, so the table is kept
# as data and the tests check every name in it against the built library.
function(zor_exports target exports_file)
  file(STRINGS ${exports_file} lines)
  set(body "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^[0-9]+[ \t]+" "" name "${line}")
    string(APPEND body "    ${name};\n")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(GENERATE OUTPUT ${script} CONTENT "{\n  global:\n${body}  local: *;\n};\n")
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script} -Wl,-Bsymbolic-functions)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  set_property(TARGET ${target} PROPERTY ZOR_EXPORTS_FILE ${exports_file})
endfunction()
