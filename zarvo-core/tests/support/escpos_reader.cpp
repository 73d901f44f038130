/*
 * Walks a printer byte stream once, keeping the printer's modes as it goes, and builds both a flat
 * token list and the finished lines. Problems in the stream are collected as errors instead of
 * thrown, so a test sees whatever was read up to that point. Text bytes go through lookup tables
 * that are built from iconv on first use. The hex helpers below convert golden files to and from
 * the same bytes, and there bad input does throw.
 */
#include "support/escpos_reader.hpp"

#include <iconv.h>

#include <array>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "base/fsutil.hpp"
#include "base/text.hpp"

namespace zarvo_test::escpos {

using zarvo_core::escpos::codepage::Codepage;

namespace {

// Naming the byte order (UTF-32LE) keeps iconv from writing a byte order mark, so one character
// takes exactly 4 bytes.
char32_t iconv_byte(const char* charset, std::uint8_t b) {
  iconv_t cd = iconv_open("UTF-32LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv_open ") + charset);
  char in[1] = {static_cast<char>(b)};
  unsigned char out[8] = {};
  char* ip = in;
  char* op = reinterpret_cast<char*>(out);
  std::size_t il = 1, ol = sizeof out;
  const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // ol is the room left in the 8-byte buffer: 8 - 4 = 4 after exactly one character. A byte the
  // charset does not define makes iconv fail and becomes U+FFFD.
  if (r == static_cast<std::size_t>(-1) || ol != 4) return U'\uFFFD';
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

using Table = std::array<char32_t, 256>;

Table build(Codepage cp) {
  const char* charset = cp == Codepage::Pc437   ? "CP437"
                        : cp == Codepage::Pc850 ? "CP850"
                        : cp == Codepage::Pc866 ? "CP866"
                                                : "CP1251";
  Table t{};
  for (int b = 0; b < 256; ++b) t[b] = iconv_byte(charset, static_cast<std::uint8_t>(b));
  if (cp == Codepage::Pc437) t[0xCF] = U'¤';
  if (cp == Codepage::Mongolian) {
    t[0xAA] = U'Ө';
    t[0xBA] = U'ө';
    t[0xAF] = U'Ү';
    t[0xBF] = U'ү';
  }
  return t;
}

// Fills the tables once, whichever thread comes first; later calls only read them. The enum value
// is the array index, so code page values must stay within 0 to 3.
const Table& table(Codepage cp) {
  static std::once_flag once;
  static std::array<Table, 4> tables;
  std::call_once(once, [] {
    for (Codepage c : zarvo_core::escpos::codepage::kAll) tables[static_cast<int>(c)] = build(c);
  });
  return tables[static_cast<int>(cp)];
}

std::string num(unsigned v) { return std::to_string(v); }

}  // namespace

char32_t decode_byte(Codepage cp, std::uint8_t b) { return table(cp)[b]; }

std::vector<std::string> Parsed::texts() const {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(l.text);
  return out;
}

// cur gathers the line being read, while bold, small, wide and align are printer modes that
// outlive a line feed and carry over into the next line.
Parsed parse(std::span<const std::uint8_t> b, Codepage cp) {
  Parsed p;
  Line cur;
  bool bold = false, small = false, wide = false;
  int align = 0;
  std::string run;
  // Neighbouring characters share one token. The pending run must be written out before a command
  // or line end adds its own token, or the order would be lost.
  const auto flush_run = [&] {
    if (!run.empty()) p.tokens.push_back("text:" + run);
    run.clear();
  };
  // Alignment is taken as it stands when the line ends, unlike the other styles, which are
  // gathered with each character.
  const auto end_line = [&](bool crlf) {
    flush_run();
    cur.align = align;
    cur.crlf = crlf;
    p.lines.push_back(cur);
    cur = Line{};
  };
  // n counts from the ESC or GS byte itself. On false the caller leaves the loop, so a truncated
  // command is the last thing read.
  const auto need = [&](std::size_t i, std::size_t n) {
    if (i + n <= b.size()) return true;
    p.errors.push_back("truncated command at offset " + num(i));
    return false;
  };
  std::size_t i = 0;
  while (i < b.size()) {
    // One error covers everything after the cut; the rest is not parsed.
    if (p.cut) {
      p.errors.push_back("bytes after the cut at offset " + num(i));
      break;
    }
    const std::uint8_t c = b[i];
    if (c == 0x1B || c == 0x1D) {
      flush_run();
      if (!need(i, 2)) break;
      const std::uint8_t op = b[i + 1];
      if (c == 0x1B && op == '@') {
        p.tokens.push_back("ESC @");
        // The reset clears the styles and alignment, but p.table keeps the last number selected.
        bold = small = wide = false;
        align = 0;
        i += 2;
        continue;
      }
      if (!need(i, 3)) break;
      const std::uint8_t n = b[i + 2];
      if (c == 0x1B && op == 't') {
        p.tokens.push_back("ESC t " + num(n));
        p.table = n;
      } else if (c == 0x1B && op == 'a') {
        p.tokens.push_back("ESC a " + num(n));
        align = n;
      } else if (c == 0x1B && op == 'E') {
        p.tokens.push_back("ESC E " + num(n));
        // Only the lowest bit counts: ESC E 1 and ESC E 3 switch bold on, ESC E 2 switches it off.
        bold = n & 1;
      } else if (c == 0x1B && op == '!') {
        p.tokens.push_back("ESC ! " + num(n));
        // ESC ! sets both styles at once: 33 is 0x21, so small and wide go on, and 0 clears both.
        small = n & 1;
        wide = n & 0x20;
      } else if (c == 0x1D && op == '!') {
        p.tokens.push_back("GS ! " + num(n));
        // The high four bits hold the width: 16 (0x10) is wide, 1 (height only) is not. This
        // shares its flag with ESC !, so the later command wins.
        wide = n & 0xF0;
      } else if (c == 0x1D && op == 'V' && n == 'A') {
        if (!need(i, 4)) break;
        p.tokens.push_back("GS V A " + num(b[i + 3]));
        p.cut = true;
        i += 4;
        continue;
      } else {
        // An unknown command is skipped as three bytes, and reading goes on after it.
        p.errors.push_back("unknown command " + hex(b.subspan(i, 3)) + " at offset " + num(i));
      }
      i += 3;
      continue;
    }
    if (c == 0x0A) {
      p.tokens.push_back("LF");
      end_line(false);
      ++i;
      continue;
    }
    // Both bytes are taken together, so the pair makes one line and not an extra empty one for the
    // LF.
    if (c == 0x0D && i + 1 < b.size() && b[i + 1] == 0x0A) {
      p.tokens.push_back("CR LF");
      end_line(true);
      i += 2;
      continue;
    }
    if (c < 0x20 && c != 0x09 && c != 0x0D) {
      p.errors.push_back("stray control byte " + hex(b.subspan(i, 1)) + " at offset " + num(i));
      ++i;
      continue;
    }
    std::string ch;
    zarvo_core::text::append_utf8(ch, decode_byte(cp, c));
    run += ch;
    cur.text += ch;
    // A style sticks once any character had it, even if it is switched off again before the line
    // ends.
    cur.bold = cur.bold || bold;
    cur.small = cur.small || small;
    cur.wide = cur.wide || wide;
    ++i;
  }
  flush_run();
  // Such text appears in the tokens and in this error, but not in lines.
  if (!cur.text.empty()) p.errors.push_back("text not ended by a line feed: " + cur.text);
  return p;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // The first digit of a pair waits here; -1 means none. White space does not reset it, so "1 B"
  // reads as the byte 1B.
  int hi = -1;
  bool comment = false;
  for (char ch : text) {
    if (comment) {
      comment = ch != '\n';
      continue;
    }
    if (ch == '#') {
      comment = true;
      continue;
    }
    int v;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r')
      continue;
    else
      throw std::runtime_error(std::string("not a hex digit: ") + ch);
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::runtime_error("odd number of hex digits");
  return out;
}

std::vector<std::uint8_t> read_hex(const std::filesystem::path& p) {
  const auto text = zarvo_core::fsutil::read_all(p);
  if (!text) throw std::runtime_error("cannot read " + p.string());
  return unhex(*text);
}

void write_hex(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  // One printed line per row keeps a diff of two goldens readable.
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A row ends at each LF byte, and the last byte closes the final row: 41 0A 42 is written as
    // "41 0A" and "42".
    if (bytes[i] == 0x0A || i + 1 == bytes.size()) {
      out << hex(bytes.subspan(start, i + 1 - start)) << '\n';
      start = i + 1;
    }
  }
}

}  // namespace zarvo_test::escpos
