#pragma once
// Text for a terminal or a console window, UTF-8 inside the program. A Windows console shows
// other than its own code page only through its wide API, so text for one goes there as
// UTF-16; a pipe or a file takes the UTF-8 bytes, as every stream does on POSIX systems.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qx::platform {

void WriteText(std::FILE* stream, std::string_view text);
// printf's formatting, then WriteText.
void PrintText(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True where stream leads to a terminal that redraws a line in place: a carriage return and
// the erase-to-end-of-line sequence (ESC [ K). A Windows console takes that sequence once its
// virtual-terminal mode is on, which this switches on; false where it cannot be.
bool IsTerminal(std::FILE* stream);
// The columns a terminal gives UTF-8 text: one per code point, two for the wide East Asian
// ones (CJK ideographs, kana, Hangul syllables, full-width forms, wide emoji), none for
// combining marks and zero-width characters; a byte that is no part of a well-formed sequence
// counts one.
size_t DisplayWidth(std::string_view text);
// text followed by spaces up to width columns (as printf's %-Ns, which counts bytes, does for
// ASCII); text that is already as wide or wider is kept whole.
std::string PadToWidth(std::string_view text, size_t width);

// The program's arguments in UTF-8 (Windows hands them to main in the ANSI code page, in
// which a name such as "ü" may not exist); argv as it is elsewhere.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// A program without a console of its own (the Windows wizard) writes into the console it was
// started from: true when stdout and stderr lead somewhere, which they always do on POSIX
// systems and on Windows when they were handed over (a pipe, a file).
bool AttachParentConsole();

}  // namespace qx::platform
