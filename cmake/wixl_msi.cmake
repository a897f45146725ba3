# Builds the Windows installer with wixl and mends what wixl 0.101 (Debian
# 12) writes wrongly, with msibuild from the same msitools:
#  - a registry value under HKMU gets Root 4 in the Registry table; Windows
#    Installer knows -1 ("the user's or the machine's, by scope") and would
#    refuse 4;
#  - the summary's template always names language 1033, whatever the
#    product's language; it should name the product's (Italian, 1040).
#
# Usage: cmake -DWIXL=... -DMSIBUILD=... -DMSIINFO=... -DSOURCE=sveglo.wxs
#              -DEXE=sveglo.exe -DICON=sveglo.ico -DVERSION=1.0.0.0
#              -DWORK=dir -DOUT=sveglo.msi -P wixl_msi.cmake
# wixl looks up files relative to the current folder, so both are copied
# into WORK first and named there without a path.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${EXE} ${ICON} DESTINATION ${WORK})
get_filename_component(exe_name ${EXE} NAME)
get_filename_component(icon_name ${ICON} NAME)

function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${ARGV0} failed (${rc}):\n${out}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
endfunction()

run(${WIXL} --arch x64 -D Version=${VERSION} -D Exe=${exe_name} -D Icon=${icon_name} -o ${WORK}/out.msi ${SOURCE})
run(${MSIBUILD} ${WORK}/out.msi -q "UPDATE `Registry` SET `Root` = -1 WHERE `Root` = 4")
run(${MSIINFO} suminfo ${WORK}/out.msi)
if(NOT run_output MATCHES "Revision number \\(UUID\\): ([{}0-9A-Fa-f-]+)")
    message(FATAL_ERROR "no package code in the installer's summary:\n${run_output}")
endif()
# -s sets subject, author, template and package code together. Called
# directly: the template's ";" would split a list passed through run().
execute_process(COMMAND ${MSIBUILD} ${WORK}/out.msi -s "Sveglo ${VERSION}" "Sveglo" "x64;1040" "${CMAKE_MATCH_1}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "msibuild could not set the installer's summary")
endif()
file(RENAME ${WORK}/out.msi ${OUT})
