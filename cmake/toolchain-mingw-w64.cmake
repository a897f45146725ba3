# Cross-building the Windows program with Debian's MinGW-w64 (64-bit). The
# "win32" thread flavour of the compilers is preferred: the program is single
# threaded and that flavour needs no winpthread DLL. Everything is linked
# statically and stripped, so the executable depends on system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SVEGLO_MINGW_TRIPLE x86_64-w64-mingw32)

# The program uses the win32 thread flavour (no extra runtime DLL, nothing
# threaded to need more); the unit tests take the posix one, which GoogleTest
# needs for std::mutex.
set(SVEGLO_MINGW_THREADS win32 CACHE STRING "MinGW-w64 thread flavour: win32 or posix")

foreach(tool CXX C)
    if(tool STREQUAL "CXX")
        set(driver g++)
    else()
        set(driver gcc)
    endif()
    if(EXISTS /usr/bin/${SVEGLO_MINGW_TRIPLE}-${driver}-${SVEGLO_MINGW_THREADS})
        set(CMAKE_${tool}_COMPILER /usr/bin/${SVEGLO_MINGW_TRIPLE}-${driver}-${SVEGLO_MINGW_THREADS})
    else()
        set(CMAKE_${tool}_COMPILER ${SVEGLO_MINGW_TRIPLE}-${driver})
    endif()
endforeach()
set(CMAKE_RC_COMPILER ${SVEGLO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SVEGLO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GUI subsystem (no console window), no runtime DLLs, no symbols. The
# wide entry point (-municode) belongs to the backend that defines wWinMain:
# here it would break CMake's own test programs, which define main().
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mwindows -static -s")
