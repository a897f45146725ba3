// The window description: a text form of nested objects and property
// assignments, read by a lexer and a recursive-descent parser into a small
// tree, then applied to components by DescriptionReader (reader.h).
//
//   object Form1: TForm1
//     Caption = 'Sveglo'            strings: '...' pieces, #nnn code points, +
//     ClientWidth = 241             integers (optionally signed)
//     Font.Style = [fsBold]         sets of identifiers
//     BorderStyle = bsNone          identifiers (also True/False, handlers)
//     Icon.Data = {0000010009...}   binary data in hex
//     Icon.Data = {@sveglo.ico}     ... or the bytes compiled in under a
//                                   name (resources.h): the build's way to
//                                   carry a file the description pulls in
//     object Label1: TLabel ... end nested objects
//   end
//
// Every error names the line and column where it was found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "resources.h"

namespace kit {

struct SourcePos {
    int line = 1;
    int column = 1;
};

struct DfmValue {
    enum class Kind { Integer, String, Identifier, Set, Binary };
    Kind kind = Kind::Integer;
    int64_t integer = 0;
    std::string text;                 // String (UTF-8) and Identifier
    std::vector<std::string> set;     // Set members
    Bytes binary;                     // Binary: {@name} is a view of the compiled-in data
    SourcePos pos;
};

struct DfmProperty {
    std::string name;  // may be dotted: Font.Height
    DfmValue value;
    SourcePos pos;
};

struct DfmObject {
    std::string name;
    std::string className;
    SourcePos pos;
    std::vector<DfmProperty> properties;  // in file order
    std::vector<DfmObject> children;      // in file order
};

// Parses a whole description. Throws EReadError("line L, column C: ...").
DfmObject ParseDescription(std::string_view text);

// "line 12, column 5" for messages.
std::string Where(const SourcePos& pos);

}  // namespace kit
