# Compiling data into the program. The layer looks resources up by name
# (kit/core/resources.h); this turns files into a source file that registers
# them at start-up, so that nothing is read from disk at run time.
#
# A window description may pull a binary file in as a property value with
# {@file}: the build compiles the file in beside the description, under that
# name, and the reader takes the value's bytes from it (kit/core/dfm.h).

# FILES <name>=<file>... registers more files of SEARCH under names of their
# own; a file the description also names is compiled in once, under both.
#
# sveglo_embed(<target> NAME <resource-name> FILE <path> [DESCRIPTION] [SEARCH <dir>]
#              [FILES <name>=<file>...])
function(sveglo_embed target)
    cmake_parse_arguments(E "DESCRIPTION" "NAME;FILE;SEARCH" "FILES" ${ARGN})
    string(MAKE_C_IDENTIFIER "${E_NAME}" ident)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${ident}.cpp")
    set(deps "${E_FILE}")
    if(E_DESCRIPTION)
        # Every {@file} the description names is a dependency too.
        file(STRINGS "${E_FILE}" refs REGEX "\\{@[^}]+\\}")
        foreach(line IN LISTS refs)
            string(REGEX MATCH "\\{@([^}]+)\\}" m "${line}")
            list(APPEND deps "${E_SEARCH}/${CMAKE_MATCH_1}")
        endforeach()
    endif()
    foreach(pair IN LISTS E_FILES)
        string(REGEX REPLACE "^[^=]*=" "" file "${pair}")
        list(APPEND deps "${E_SEARCH}/${file}")
    endforeach()
    # A list travels to the script with its separators spelled out.
    string(REPLACE ";" "|" files "${E_FILES}")
    add_custom_command(OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -DIN=${E_FILE} -DOUT=${out} -DNAME=${E_NAME} -DIDENT=${ident}
                -DDESCRIPTION=${E_DESCRIPTION} -DSEARCH=${E_SEARCH} -DFILES=${files}
                -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
        DEPENDS ${deps} "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
        COMMENT "Embedding ${E_NAME}" VERBATIM)
    target_sources(${target} PRIVATE "${out}")
endfunction()
