// Plain-text layout for text tickets. Every width and count here is in characters (Unicode
// scalar values), never in bytes: each character prints as one byte of the station's code page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo_core::text {

// UTF-8 to characters. Texts come from the back office and from point-of-sale pages, so they
// may hold any bytes: each malformed sequence (its maximal invalid prefix) becomes one U+FFFD.
std::u32string decode(std::string_view utf8);
// The character at utf8[i] (i < size); moves i past it.
char32_t next(std::string_view utf8, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
std::string encode(std::u32string_view chars);

// Number of characters, counted as `decode` counts them.
std::size_t length(std::string_view utf8);

// Unicode White_Space (tab, no-break space, ideographic space ...), not only U+0020.
bool is_white_space(char32_t c);

// Breaks a text into lines at spaces. A line of whole words holds at most width - 1 characters
// (the count includes the space after each word); a word too long for an empty line is cut into
// pieces of exactly width; a long word that follows another word starts a line of its own uncut.
std::vector<std::string> wrap(std::string_view text, std::size_t width);

// One line of width characters: the left text at the start, the right text flush right. The
// right text wins when both do not fit: the left one is cut, keeping one space between them.
std::string columns(std::string_view left, std::string_view right, std::size_t width);

}  // namespace zarvo_core::text
