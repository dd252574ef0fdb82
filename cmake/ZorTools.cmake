# zor_missing_tool(TEXT): a tool that a part of the build or its tests needs
# is missing. CI sets ZOR_REQUIRE_TOOLS so that nothing is skipped in
# silence there; a developer's build goes on without that part.
function(zor_missing_tool text)
  if(ZOR_REQUIRE_TOOLS)
    message(FATAL_ERROR "${text} (ZOR_REQUIRE_TOOLS is ON)")
  else()
    message(WARNING "${text}: skipped")
  endif()
endfunction()
