// Small pure rules of the layer, kept apart so that each can be checked with
// a table of cases: how the title is formed, how lengths scale, where a
// centred window goes, which letters a menu underlines, how an error message
// is turned into the text of its box.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/platform.h"

namespace kit::rules {

using platform::Rect;

// What separates folders in the paths this build sees: Windows takes either
// slash, Linux only "/" ("a\b" is a file name there).
#ifdef _WIN32
inline constexpr std::string_view kFolderSeparators = "\\/";
#else
inline constexpr std::string_view kFolderSeparators = "/";
#endif

// The file name at the end of a path.
std::string FileName(const std::string& path, std::string_view separators = kFolderSeparators);

// The application's title from the executable's path: the folder removed, the
// name cut at its first ".", every character after the first lowered by the
// full Unicode lower-case mapping, the same in every locale.
std::string TitleFromExecutable(const std::string& path,
                                std::string_view separators = kFolderSeparators);

// Appends one code point to UTF-8 text.
void AppendUtf8(char32_t codePoint, std::string& out);

// Cuts UTF-8 text to at most `maxChars` characters without splitting one.
std::string TruncateUtf8(const std::string& text, std::size_t maxChars);

// value * numerator / denominator, rounded to the nearest integer, halves
// away from zero. Returns -1 for a zero denominator, as the system call does.
int MulDiv(int value, int numerator, int denominator);

// Where a window of the given size goes when centred in `workArea`: halves
// by integer division towards zero, never above or left of the work area.
platform::Point CentreIn(const Rect& workArea, int width, int height);

// The message of an error as its box shows it: a full stop is added when
// the last character sorts after ".".
std::string ErrorBoxText(const std::string& message);

// Menu key letters. `captions` may already carry a key, marked by "&" in
// front of its letter ("&&" is a literal ampersand). Each caption without one
// gets the first character that is a digit or a letter A-Z (either case) and
// not yet taken by an earlier item, compared without case. Returns the
// captions with the keys marked.
std::vector<std::string> AssignMenuKeys(const std::vector<std::string>& captions);

// Splits a marked caption into its plain text and the byte index of its key
// letter (-1 when it has none).
struct PlainCaption {
    std::string text;
    int keyIndex = -1;
};
PlainCaption StripKeyMarker(const std::string& caption);

// The system's large-icon size for a resolution: 32 pixels at 96 dpi.
int LargeIconSize(int dpi);

}  // namespace kit::rules
