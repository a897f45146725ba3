# Script half of sveglo_embed(): writes a C++ source that registers the bytes
# of IN under NAME.
#
# A description (DESCRIPTION) keeps its {@file} markers, and each file they
# name is registered beside it under the name the marker gives: the reader
# takes the marker's bytes from there, so the program carries each file once,
# as bytes. With EXPAND, for a build that needs the description whole in one
# text (the Windows resources, the fuzzers' seeds), each marker is replaced
# by {hex} of its file instead, and the text is also written to OUT.txt.
# FILES, name=file pairs split by |, are registered beside them; a file
# named twice is compiled in once, under each name.
set(extra "")
set(pairs "")
if(FILES)
    string(REPLACE "|" ";" pairs "${FILES}")
endif()
if(DESCRIPTION)
    file(READ "${IN}" text)
    if(EXPAND)
        # Replace each {@file} with {hex} of that file, broken into lines.
        while(text MATCHES "\\{@([^}]+)\\}")
            set(ref "${CMAKE_MATCH_1}")
            file(READ "${SEARCH}/${ref}" hex HEX)
            string(TOUPPER "${hex}" hex)
            string(REGEX REPLACE "([0-9A-F]{64})" "\\1\n      " hex "${hex}")
            string(REPLACE "{@${ref}}" "{\n      ${hex}}" text "${text}")
        endwhile()
        file(WRITE "${OUT}.txt" "${text}")
        file(READ "${OUT}.txt" hex HEX)
    else()
        file(READ "${IN}" hex HEX)
        string(REGEX MATCHALL "\\{@[^}]+\\}" refs "${text}")
        list(REMOVE_DUPLICATES refs)
        foreach(marker IN LISTS refs)
            string(REGEX REPLACE "^\\{@(.*)\\}$" "\\1" ref "${marker}")
            list(APPEND pairs "${ref}=${ref}")
        endforeach()
    endif()
else()
    file(READ "${IN}" hex HEX)
endif()
set(files "")
foreach(pair IN LISTS pairs)
    string(REGEX REPLACE "=.*$" "" name "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" file "${pair}")
    list(FIND files "${file}" i)
    if(i LESS 0)
        list(LENGTH files i)
        list(APPEND files "${file}")
        file(READ "${SEARCH}/${file}" fhex HEX)
        string(LENGTH "${fhex}" fn)
        math(EXPR fsize${i} "${fn} / 2")
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," fbytes "${fhex}")
        string(REGEX REPLACE "((0x..,){32})" "\\1\n" fbytes "${fbytes}")
        string(APPEND extra "const unsigned char file${i}[${fsize${i}} + 1] = {\n${fbytes}0};\n")
    endif()
    string(MAKE_C_IDENTIFIER "${name}" nid)
    string(APPEND extra "const kit::ResourceRegistration ${nid}_registration(\"${name}\", file${i}, ${fsize${i}});\n")
endforeach()
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include \"kit/core/resources.h\"\n\nnamespace {\nconst unsigned char data[${size} + 1] = {\n${bytes}0};\nconst kit::ResourceRegistration registration(\"${NAME}\", data, ${size});\n${extra}}  // namespace\n")
