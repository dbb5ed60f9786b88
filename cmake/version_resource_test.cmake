# Checks the generated version resource against the expected text for a fixed
# build time (1700000000 s; its low 16 bits are 61696).
execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${WORK}/dosel_test.rc -DVERSION=7.2
                        -DCOMPANY=Example -DBUILD_TIME=1700000000
                        -P ${CMAKE_CURRENT_LIST_DIR}/version_resource.cmake
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "version resource generation failed: ${rc}")
endif()
file(READ ${WORK}/dosel_test.rc got)
file(READ ${CMAKE_CURRENT_LIST_DIR}/dosel_expected.rc want)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "version resource differs:\n${got}\nexpected:\n${want}")
endif()
