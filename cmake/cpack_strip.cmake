# Run by CPack between installing into its staging folder and packing: strips
# the programs the way Debian's own tools do (dh_strip), which also drops the
# .comment and .note sections that a plain strip keeps.
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
if(NOT programs)
    message(FATAL_ERROR "no program to strip under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_SVEGLO_STRIP} --remove-section=.comment --remove-section=.note ${program}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "could not strip ${program}")
    endif()
endforeach()
