#include "support/raster_decode.hpp"

#include <stdio.h>

#include <cstdlib>
#include <sstream>

#include "escpos/raster.hpp"
#include "support/sandbox.hpp"

namespace zarvo_test {
namespace {

// at() counts from the cursor i and checks nothing, so has() must come first.
struct Reader {
  std::span<const std::uint8_t> b;
  std::size_t i = 0;
  bool has(std::size_t n) const { return i + n <= b.size(); }
  std::uint8_t at(std::size_t k) const { return b[i + k]; }
};

std::string token(std::string name, std::initializer_list<unsigned> args) {
  for (unsigned a : args) name += " " + std::to_string(a);
  return name;
}

// GS v 0 m xL xH yL yH, then yL|yH rows of xL|xH bytes.
std::expected<Bitmap, std::string> gs_v0_band(Reader& r) {
  if (!r.has(8)) return std::unexpected("truncated GS v 0 header at " + std::to_string(r.i));
  if (r.at(3) != 0) return std::unexpected("GS v 0 mode " + std::to_string(r.at(3)));
  // Low byte first: 30 00 in hex gives 48 bytes per row, which is 384 dots.
  const std::size_t bpr = r.at(4) | (r.at(5) << 8);
  const std::size_t rows = r.at(6) | (r.at(7) << 8);
  r.i += 8;
  if (!r.has(bpr * rows)) return std::unexpected("truncated GS v 0 data at " + std::to_string(r.i));
  Bitmap band(std::uint32_t(bpr * 8), std::uint32_t(rows));
  // The leftmost dot is the top bit of its byte: x = 10 is in byte 1 under the mask 0x80 >> 2, or
  // 0x20.
  for (std::size_t y = 0; y < rows; ++y)
    for (std::size_t x = 0; x < bpr * 8; ++x)
      if (r.at(y * bpr + x / 8) & (0x80 >> (x % 8))) band.set(std::uint32_t(x), std::uint32_t(y));
  r.i += bpr * rows;
  return band;
}

// ESC * 33 nL nH, then 3 bytes per column, top dot in the most significant bit.
std::expected<Bitmap, std::string> esc_star_band(Reader& r) {
  if (!r.has(5)) return std::unexpected("truncated ESC * header at " + std::to_string(r.i));
  if (r.at(2) != 33)
    return std::unexpected("ESC * mode " + std::to_string(r.at(2)) + " is not 24-dot double density");
  const std::size_t cols = r.at(3) | (r.at(4) << 8);
  r.i += 5;
  if (!r.has(cols * 3)) return std::unexpected("truncated ESC * data at " + std::to_string(r.i));
  Bitmap band(std::uint32_t(cols), 24);
  for (std::size_t x = 0; x < cols; ++x)
    for (std::size_t y = 0; y < 24; ++y)
      if (r.at(x * 3 + y / 8) & (0x80 >> (y % 8))) band.set(std::uint32_t(x), std::uint32_t(y));
  r.i += cols * 3;
  return band;
}

void append_rows(Bitmap& image, const Bitmap& band) {
  // The first band sets the width. Later dots are simply appended, which lines up only for equal
  // widths, so decode_escpos closes the picture when the width changes.
  if (image.width == 0 && image.height == 0) image.width = band.width;
  image.dots.insert(image.dots.end(), band.dots.begin(), band.dots.end());
  image.height += band.height;
}

}  // namespace

Bitmap picture(const zarvo_core::escpos::raster::Canvas& c) {
  Bitmap b(c.width(), std::uint32_t(c.height()));
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x)
      if (c.dot(x, y)) b.set(x, y);
  return b;
}

std::size_t Bitmap::black() const {
  std::size_t n = 0;
  // Adding up gives the count because a black dot is stored as 1 and a white one as 0.
  for (auto d : dots) n += d;
  return n;
}

Bitmap Bitmap::crop_rows(std::uint32_t top, std::uint32_t rows) const {
  Bitmap out(width, rows);
  // Rows past the bottom edge are never set: cropping 20 rows from row 90 of a picture 100 high
  // copies 10 and still returns 20.
  for (std::uint32_t y = 0; y < rows && top + y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      if (at(x, top + y)) out.set(x, y);
  return out;
}

std::string Bitmap::to_pbm() const {
  std::string out = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  // Each row fills whole bytes, so a width of 10 takes (10 + 7) / 8 = 2 bytes, the last 6 bits
  // being padding.
  const std::size_t bpr = (width + 7) / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::string row(bpr, '\0');
    for (std::uint32_t x = 0; x < width; ++x)
      if (at(x, y)) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
    out += row;
  }
  return out;
}

std::optional<Bitmap> Bitmap::from_pbm(std::string_view pbm) {
  std::istringstream in{std::string(pbm)};
  std::string magic;
  std::uint32_t w = 0, h = 0;
  if (!(in >> magic >> w >> h) || magic != "P4") return std::nullopt;
  in.get();  // the one white-space byte before the data
  const std::size_t bpr = (w + 7) / 8;
  std::string data(bpr * h, '\0');
  // Too little data is refused; bytes after the last row are ignored.
  if (!in.read(data.data(), std::streamsize(data.size()))) return std::nullopt;
  Bitmap out(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (static_cast<unsigned char>(data[y * bpr + x / 8]) & (0x80 >> (x % 8))) out.set(x, y);
  return out;
}

std::expected<DecodedJob, std::string> decode_escpos(std::span<const std::uint8_t> bytes) {
  DecodedJob job;
  Reader r{bytes};
  // The picture being read: bands join while they follow each other directly (ESC * bands with
  // their line feed between them).
  std::optional<RasterImage> open;
  auto close = [&] {
    if (open) {
      job.images.push_back(std::move(*open));
      job.tokens.push_back("IMAGE");
      open.reset();
    }
  };
  // Text and an open picture are never both pending: a text byte closes the picture first, and a
  // band flushes the text first. That keeps the tokens in printing order.
  std::string text;
  auto flush_text = [&] {
    if (!text.empty()) job.tokens.push_back("TEXT " + text);
    text.clear();
  };
  while (r.i < bytes.size()) {
    const std::uint8_t c = r.at(0);
    if (c == 0x1D && r.has(2) && r.at(1) == 0x76 && r.has(3) && r.at(2) == 0x30) {
      flush_text();
      if (open && open->esc_star) close();
      auto band = gs_v0_band(r);
      if (!band) return std::unexpected(band.error());
      // Bands of another width cannot be part of the same picture, so a new one begins.
      if (open && open->bitmap.width != band->width) close();
      if (!open) open = RasterImage{false, 0, {}};
      append_rows(open->bitmap, *band);
      ++open->bands;
      continue;
    }
    if (c == 0x1B && r.has(2) && r.at(1) == 0x2A) {
      flush_text();
      if (open && !open->esc_star) close();
      auto band = esc_star_band(r);
      if (!band) return std::unexpected(band.error());
      // This line feed belongs to the band. Taking it here keeps it from showing up as an LF token
      // and from ending the picture.
      if (!r.has(1) || r.at(0) != 0x0A) return std::unexpected("ESC * band without its line feed");
      ++r.i;
      if (open && open->bitmap.width != band->width) close();
      if (!open) open = RasterImage{true, 0, {}};
      append_rows(open->bitmap, *band);
      ++open->bands;
      continue;
    }
    // Whatever is not a band ends the picture, so a command between two bands gives two images.
    close();
    if (c == 0x1B || c == 0x1D) {
      flush_text();
      if (!r.has(2)) return std::unexpected("truncated command at " + std::to_string(r.i));
      const std::uint8_t k = r.at(1);
      // Counts the bytes after the two that name the command. A known command with too few of them
      // matches no branch and is reported as unknown, except for GS ( K, whose data has its own
      // check.
      auto args = [&](std::size_t n) -> bool { return r.has(2 + n); };
      if (c == 0x1B && k == '@') {
        job.tokens.push_back("ESC @");
        r.i += 2;
      } else if (c == 0x1B && k == '2') {
        job.tokens.push_back("ESC 2");
        r.i += 2;
      } else if (c == 0x1B && (k == 'a' || k == '3' || k == 't' || k == 'E' || k == '!') && args(1)) {
        job.tokens.push_back(token(std::string("ESC ") + char(k), {r.at(2)}));
        r.i += 3;
      } else if (c == 0x1B && k == '7' && args(3)) {
        job.tokens.push_back(token("ESC 7", {r.at(2), r.at(3), r.at(4)}));
        r.i += 5;
      } else if (c == 0x1D && k == '!' && args(1)) {
        job.tokens.push_back(token("GS !", {r.at(2)}));
        r.i += 3;
      } else if (c == 0x1D && k == 'V' && args(2) && r.at(2) == 'A') {
        job.tokens.push_back(token("GS V A", {r.at(3)}));
        r.i += 4;
      } else if (c == 0x1D && k == '(' && args(3) && r.at(2) == 'K') {
        // A length of 06 00 gives n = 6: the whole command is then 5 + 6 = 11 bytes, which is what
        // args(9) asks for and how far the cursor moves.
        const std::size_t n = r.at(3) | (r.at(4) << 8);
        if (!args(3 + n)) return std::unexpected("truncated GS ( K");
        std::string t = "GS ( K";
        for (std::size_t q = 0; q < n; ++q) t += " " + std::to_string(r.at(5 + q));
        job.tokens.push_back(t);
        r.i += 5 + n;
      } else {
        // Skipping is not possible, as the length of an unknown command, and so the start of the
        // next, cannot be told.
        return std::unexpected("unknown command " + std::to_string(c) + " " + std::to_string(k) + " at " +
                               std::to_string(r.i));
      }
      continue;
    }
    if (c == 0x0A) {
      flush_text();
      job.tokens.push_back("LF");
    } else {
      text += char(c);
    }
    ++r.i;
  }
  close();
  flush_text();
  return job;
}

std::vector<std::string> read_qr_codes(const Bitmap& bitmap) {
  TempDir dir;
  const auto path = dir / "page.pbm";
  write_file(path, bitmap.to_pbm());
  // -Sdisable turns every kind of code off before QR alone is turned on, and --raw prints just the
  // contents. Errors are discarded, so a zbarimg that cannot run gives an empty list, as a page
  // without codes does.
  const std::string cmd = "zbarimg --raw -q -Sdisable -Sqrcode.enable '" + path.string() + "' 2>/dev/null";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string all;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) all.append(buf, n);
  pclose(p);
  std::istringstream lines(all);
  // One entry per output line, so a code whose text contains a line break comes back as several.
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

}  // namespace zarvo_test
