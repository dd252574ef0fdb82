# `cmake --install`: programs in bin/, libraries in lib/ (the node finds
# loadable libraries in $ZORHOMEDIR/lib, so an install prefix can serve as
# ZORHOMEDIR), the public headers in include/, the pkg-config file, the
# default configuration and the error texts in share/zor. The Java adapter's
# jar goes beside its native library in lib/.
include(GNUInstallDirs)
set(ZOR_INSTALL_LIBDIR lib CACHE STRING "Library folder under the install prefix")
set(zor_programs zor zord zormoni zorsupervise zorpsbroker zorclibroker zorerrmsg zorpasswd zorshmsize zorstat zorchksys zorsample ZorService zorsc
                 zorocxhost)
set(zor_libraries Zorapi Zorconfapi zorpublic zorcrypt zorgz zorcomponent zorocx)
if(TARGET jzor_adapter)
  list(APPEND zor_libraries jzor_adapter)
endif()
set_target_properties(${zor_programs} ${zor_libraries} PROPERTIES
                      INSTALL_RPATH "$ORIGIN/../${ZOR_INSTALL_LIBDIR}")

install(TARGETS ${zor_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${zor_libraries} LIBRARY DESTINATION ${ZOR_INSTALL_LIBDIR})
if(TARGET zoradapter)
  include(UseJava)
  install_jar(zoradapter DESTINATION ${ZOR_INSTALL_LIBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/src/api/zorapi.h ${PROJECT_SOURCE_DIR}/src/public/zormsg.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/share/KeshUser.Conf.default ${PROJECT_SOURCE_DIR}/share/errormsg.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zor)

configure_file(${CMAKE_CURRENT_LIST_DIR}/zorapi.pc.in ${CMAKE_BINARY_DIR}/zorapi.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zorapi.pc DESTINATION ${ZOR_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/examples/zorsample.cpp ${PROJECT_SOURCE_DIR}/examples/zorsample_c.c
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zor/examples)

# The systemd unit, its program path set at install time to the prefix
# installed to (quoted: a prefix with blanks names one program).
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/share/zor.service\" zor_unit)
  string(REPLACE \"/usr/local/bin/ZorService\" \"\\\"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ZorService\\\"\"
         zor_unit \"\${zor_unit}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/unit/zor.service\" \"\${zor_unit}\")
  file(INSTALL \"${CMAKE_BINARY_DIR}/unit/zor.service\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
")
