// Reads ESC/POS bytes back into commands and printed lines, so tests can say "the ticket says
// 2x Tea" instead of comparing hex. Written apart from the encoder: bytes are turned back into
// characters by glibc's iconv tables, not by our code page tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "escpos/codepage.hpp"

namespace zarvo_test::escpos {

struct Line {
  std::string text;    // UTF-8
  bool bold = false;   // some text on the line was emphasised
  int align = 0;       // ESC a value when the line ended
  bool small = false;  // printed in font B
  bool wide = false;   // printed at double width
  bool crlf = false;   // ended by CR LF rather than LF
};

struct Parsed {
  // Every command and text run in order: "ESC @", "ESC t 17", "ESC a 1", "ESC E 1", "ESC ! 0",
  // "GS ! 16", "GS V A 0", "LF", "CR LF", "HT" and "text:<utf8>".
  std::vector<std::string> tokens;
  std::vector<Line> lines;          // text ended by LF or CR LF (an empty line for a bare LF)
  std::vector<std::string> errors;  // unknown commands, stray control bytes, text after the cut
  int table = -1;                   // last ESC t number
  bool cut = false;                 // ended with GS V A 0

  // The texts of the lines, in order.
  std::vector<std::string> texts() const;
};

Parsed parse(std::span<const std::uint8_t> bytes, zarvo_core::escpos::codepage::Codepage cp);

// The character iconv gives for one byte of a code page (Mongolian letters in the places of
// Є є Ї ї of Windows 1251; our pc437 keeps ¤ at CF, where code page 850 has it).
char32_t decode_byte(zarvo_core::escpos::codepage::Codepage cp, std::uint8_t b);

// Golden files: hexadecimal bytes, white space ignored, '#' to end of line a comment.
std::vector<std::uint8_t> read_hex(const std::filesystem::path& p);
void write_hex(const std::filesystem::path& p, std::span<const std::uint8_t> bytes);

std::string hex(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> unhex(std::string_view text);

}  // namespace zarvo_test::escpos
