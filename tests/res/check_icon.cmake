# Draws the icon set afresh and compares it with the committed one, byte for
# byte. A difference means the drawing changed without the file being
# regenerated (`cmake --build <dir> --target update-icon`), or the generator
# depends on something it should not.
#
# cmake -DGENERATOR=<sveglo-icongen> -DOUT=<scratch.ico> -DCOMMITTED=<res/sveglo.ico> -P check_icon.cmake
execute_process(COMMAND ${GENERATOR} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the icon generator failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE differ)
if(differ)
    file(SIZE ${OUT} new_size)
    file(SIZE ${COMMITTED} old_size)
    message(FATAL_ERROR "${COMMITTED} (${old_size} bytes) is not what the generator draws "
                        "(${new_size} bytes, in ${OUT})")
endif()
message(STATUS "the committed icon set is the generator's")
