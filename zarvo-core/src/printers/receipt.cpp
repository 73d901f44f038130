/*
 * Draws an order as a bitmap receipt and encodes it as printer bytes. render loads the fonts,
 * fixes text size and paper width, then draws one or two copies, each on its own canvas, and
 * appends them to one buffer. draw lays the blocks out from top to bottom, and the canvas height
 * is the cursor they share: a block starts at the current height and drawing pushes it down, so
 * the order of calls is the order on paper. Code that puts several texts on one line must
 * therefore save the height before the first of them. A font, QR code or encoding failure ends the
 * whole render, while a logo that cannot be drawn is only logged.
 */
#include "printers/receipt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "json/value.hpp"
#include "logs/log.hpp"

namespace zarvo_core::printers::receipt {

namespace {

constexpr std::string_view kTarget = logs::targets::kPrintersReceipt;
// Also decides the layout of the QR blocks: from this width on their texts stand beside the code,
// below it they go underneath.
constexpr std::uint32_t kWidePaper = 500;  // dots from which the items table has a price column

// Widths and positions never go below 0: a large font on narrow paper leaves no room, and the
// lines then wrap per character instead of not at all.
std::uint32_t sub(std::int64_t a, std::int64_t b) {
  // Computed signed in 64 bits so that a negative result shows: sub(100, 130) is -30 here and
  // returns 0, where unsigned arithmetic would wrap to about four billion.
  const std::int64_t d = a - b;
  return d <= 0                                          ? 0
         : d > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(d);
}

// The drawing context the blocks of one copy share. It holds references, so the canvas and both
// renderers must outlive it; the widths are measured once, when draw builds it.
struct Page {
  Canvas& canvas;
  const TextRenderer& body;
  const TextRenderer& heading;
  std::uint32_t w;  // canvas width
  std::uint32_t space;
  std::uint32_t line;  // body line height

  // Read afresh for each use, since drawing and feeding both move it.
  std::size_t next() const { return canvas.height(); }
  void feed(std::size_t n) { canvas.feed(n); }
  void rule_block() {
    feed(12);
    dotted_rule(canvas);
    feed(12);
  }
  // On 500 dots a 200-dot text starts at x = 150. A text wider than the paper starts at 0.
  void centred(const TextRenderer& r, std::string_view text, bool bold) {
    r.draw_line_at(canvas, text, sub(w, r.measure(text)) / 2, next(), bold);
  }
  // Keeps 8 dots free at the right edge: on 500 dots a 100-dot text starts at 392. The caller
  // gives y, so it can share a line with a label already drawn.
  void right(std::string_view text, std::size_t y, bool bold) {
    body.draw_line_at(canvas, text, sub(sub(w, body.measure(text)), 8), y, bold);
  }
  // A label at x = 8 and a value flush right on one line.
  void money_line(std::string_view label, std::string_view value, bool bold) {
    // Without a value the label is left out too, which lets callers pass optional amounts
    // unchecked.
    if (value.empty()) return;
    // Saved before the label is drawn; asking next() again for the value would put it one line
    // lower.
    const std::size_t y = next();
    body.draw_line_at(canvas, label, 8, y, bold);
    right(value, y, bold);
  }
  // `format` needs one {} for the name. It is checked only at run time, where a malformed one
  // throws.
  void money_lines(const std::vector<MoneyLine>& lines, std::string_view format) {
    for (const auto& l : lines) {
      if (l.amount.empty()) continue;
      money_line(fmt::format(fmt::runtime(format), l.name), l.amount, false);
    }
  }
  // Each line of a text (split at line feeds, trimmed, empty ones left out) wrapped to the paper
  // and centred. Returns whether anything was drawn.
  bool centred_lines(std::string_view text, bool bold) {
    bool drawn = false;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      // The last line has no line feed, so it ends at the text's end; start then becomes size + 1
      // and the loop stops. A trailing line feed yields one more empty slice, which is skipped.
      if (end == std::string_view::npos) end = text.size();
      const std::string_view one = trim(text.substr(start, end - start));
      if (!one.empty()) {
        // 16 leaves a margin of 8 dots on both sides.
        for (const auto& piece : wrap(body, one, sub(w, 16))) {
          centred(body, piece, bold);
          drawn = true;
        }
      }
      start = end + 1;
    }
    return drawn;
  }
  // Texts in a column beside a QR code, from y on; `gap` rows after each text.
  void beside(const std::vector<std::string>& texts, std::size_t y, std::uint32_t x, std::size_t gap,
              bool line_before) {
    // What remains to the right of x, less 8 dots at the paper's edge.
    const std::uint32_t width = sub(w, std::int64_t{8} + x);
    // y is counted by hand because the QR code is drawn first, and the canvas height already lies
    // below it.
    for (const auto& t : texts) {
      if (line_before) y += line;
      for (const auto& piece : wrap(body, t, width)) {
        body.draw_line_at(canvas, piece, x, y, true);
        y += line;
      }
      y += gap;
    }
  }
};

// Draws a label in bold and its value after it. The first line of the value shares the label's
// row; later ones start at x = 8 under it. wrap takes a single width, so those later lines are
// also kept to the narrower room beside the label: with width 484 and a 100-dot label, 382 dots.
void detail_with(Canvas& canvas, const TextRenderer& body, std::uint32_t width, std::string_view label,
                 std::string_view value, bool value_bold) {
  // An empty value leaves no trace, not even its label, so callers list optional details without
  // testing them.
  if (value.empty()) return;
  const std::size_t y = canvas.height();
  const std::uint32_t label_width = body.measure(label);
  body.draw_line_at(canvas, label, 8, y, true);
  const auto lines = wrap(body, value, sub(sub(width, label_width), 2));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0)
      body.draw_line_at(canvas, lines[0], std::size_t{label_width} + 10, y, value_bold);
    else
      body.draw_line_at(canvas, lines[i], 8, canvas.height(), value_bold);
  }
}

}  // namespace

// Turns the font setting into a pixel size. The limits apply before the scaling to the resolution,
// so text keeps about the same size on paper: setting 12 gives 26.4 at 203 dpi and about 23.4 at
// 180, and the smallest at 180 is about 19.5, below 22.
float body_px(float font_size, bool dpi_203) {
  const float dpi = dpi_203 ? 203.0f : 180.0f;
  float px = font_size * 2.2f;
  // Comparisons with a NaN are false, so without the isnan test it would pass both limits
  // unchanged.
  if (std::isnan(px) || px < 22.0f) px = 22.0f;  // not a number: the smallest text, as for 0
  if (px > 52.0f) px = 52.0f;
  return px * dpi / 203.0f;
}

namespace {

// Puts the logo on the left with phone and address to its right. x stays 8 when no logo is drawn,
// so the texts then use the full width.
void header(Page& p, const ReceiptConfig& options, const ReceiptExtras& data) {
  const std::size_t top = p.next();
  std::uint32_t x = 8;
  if (options.logo) {
    if (!data.logo.empty() && data.logo_width != 0) {
      // At most the paper width less 8 dots on both sides.
      const std::uint32_t w = std::min(data.logo_width, sub(p.w, 16));
      if (auto drawn = p.canvas.draw_bitmap(data.logo, w, 8); drawn) {
        x = w + p.body.measure("  ") + 8;
      } else {
        logs::warn(kTarget, "skipping the logo; printing the receipt without it", {{"error", drawn.error()}});
      }
    } else {
      logs::warn(
          kTarget,
          "no logo: the logo setting is on but the POS sent no bitmap — the branch may have no logo set, "
          "or its image may be unreachable or blocked by CORS",
          {{"width", data.logo_width}});
    }
  } else {
    logs::debug(kTarget, "no logo: the receipt's logo setting is off");
  }
  if (options.address_phone) {
    const std::uint32_t room = sub(p.w, std::int64_t{8} + x);
    // Starts from the height saved before the logo; next() would now lie below it.
    std::size_t y = top;
    for (auto [label, value] :
         {std::pair<std::string_view, std::string_view>{"Утас : ", data.phone}, {"Хаяг : ", data.address}}) {
      if (value.empty()) continue;
      const std::uint32_t label_width = p.body.measure(label);
      p.body.draw_line_at(p.canvas, label, x, y, true);
      const auto lines = wrap(p.body, value, sub(room, std::int64_t{label_width} + 2));
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
          p.body.draw_line_at(p.canvas, lines[0], std::size_t{x} + label_width + 2, y, false);
        } else {
          // Only the first line stands after the label. The following ones go back to x, still
          // right of the logo.
          y += p.line;
          p.body.draw_line_at(p.canvas, lines[i], x, y, false);
        }
      }
      y += p.line;
    }
  }
}

// Draws the order number, with the table name on the same line if both fit.
void number_line(Page& p, const models::Order& order) {
  const std::string number = fmt::format("Дугаар: {}", order.display_number());
  const std::size_t y0 = p.next();
  p.heading.draw_line_at(p.canvas, number, 8, y0, true);
  if (!order.table_name || order.table_name->empty()) return;
  const std::string& table = *order.table_name;
  const std::uint32_t table_width = p.heading.measure(table);
  // Two spaces between the texts and 8 dots at either edge. With a 200-dot number, a 100-dot table
  // name and 10-dot spaces that is 336, which fits 500 dots, and the table starts at 392. The
  // 64-bit sum cannot wrap.
  const std::uint64_t needed = std::uint64_t{p.heading.measure(number)} + 2ull * p.space + table_width + 16;
  if (needed <= p.w)
    p.heading.draw_line_at(p.canvas, table, sub(sub(p.w, table_width), 8), y0, true);
  else
    p.heading.draw_line_at(p.canvas, table, 8, p.next(), true);
}

void buyer(Page& p, const ReceiptExtras& data, std::uint32_t dw) {
  p.rule_block();
  p.body.draw_line_at(p.canvas, "Худалдан авагч", 8, p.next(), true);
  if (data.buyer_org) {
    detail(p.canvas, p.body, dw, "ТТД : ", data.buyer_register);
    detail(p.canvas, p.body, dw, "Байгууллагын нэр : ", data.buyer_company);
  }
  // Both functions have the same signature, so the choice is made once for the three personal
  // details. The organisation lines above and the delivery time below stay in normal weight.
  const auto person = data.buyer_emphasis ? detail_emphasis : detail;
  person(p.canvas, p.body, dw, "Нэр : ", data.buyer_name);
  person(p.canvas, p.body, dw, "Утасны дугаар : ", data.buyer_phone);
  person(p.canvas, p.body, dw, "Хаяг : ", data.buyer_address);
  const std::string label = fmt::format(
      "{} : ", data.delivery_time_label.empty() ? std::string("Хүргүүлэх цаг") : data.delivery_time_label);
  detail(p.canvas, p.body, dw, label, data.delivery_time);
}

// Draws the table of order lines and its totals. The columns are laid out from the right edge
// inwards, and the name gets what is left.
void items(Page& p, const models::Order& order, const ReceiptConfig& options) {
  // With m = 120, d = 33 and a 10-dot space on 500 dots: amounts end at 492, prices at 372,
  // quantities centre on 236 and names get 201 dots. On narrow paper the price column is dropped
  // and its room goes to the name.
  const std::uint32_t m = p.body.measure("000,000.00") + p.space;
  const std::uint32_t d = p.body.measure("000");
  const std::uint32_t amount_edge = sub(p.w, 8);
  const std::uint32_t price_edge = sub(amount_edge, m);
  const bool prices = p.w >= kWidePaper;
  const std::uint32_t left = sub(prices ? price_edge : amount_edge, m);
  const std::uint32_t qty_centre = sub(left, d / 2);
  const std::uint32_t name_width = sub(sub(sub(left, p.space), d), 8);

  row(p.canvas, p.body, qty_centre, price_edge, amount_edge, "Бараа", "Тоо", prices ? "Үнэ" : "", "Дүн",
      true);
  p.feed(6);
  dotted_rule(p.canvas);
  p.feed(9);

  // 64 bits, so adding up 32-bit quantities does not overflow.
  std::int64_t total_qty = 0;
  double total = 0;
  for (const auto& item : order.items) {
    const double amount = item.price * item.quantity;
    // The first piece goes into the table row and the others follow beneath it. The list can be
    // empty, when a name is only spaces and wider than its column, hence the test before name[0].
    const auto name = wrap(p.body, item.name, name_width);
    row(p.canvas, p.body, qty_centre, price_edge, amount_edge, name.empty() ? std::string_view() : name[0],
        std::to_string(item.quantity), prices ? money_display(item.price, options.font_size) : "",
        money_display(amount, options.font_size), false);
    for (std::size_t i = 1; i < name.size(); ++i) p.body.draw_line_at(p.canvas, name[i], 8, p.next(), false);
    for (const auto& option : item.options)
      for (const auto& piece : wrap(p.body, fmt::format("-{}", option), name_width))
        p.body.draw_line_at(p.canvas, piece, 8, p.next(), false);
    if (item.comment && !item.comment->empty())
      for (const auto& piece : wrap(p.body, fmt::format("-{}", *item.comment), name_width))
        p.body.draw_line_at(p.canvas, piece, 8, p.next(), true);
    p.feed(5);
    total_qty += item.quantity;
    total += amount;
  }

  p.feed(6);
  dotted_rule(p.canvas);
  p.feed(9);
  row(p.canvas, p.body, qty_centre, price_edge, amount_edge, "", std::to_string(total_qty), "",
      money_display(total, options.font_size), false);
}

// Prints the sums as the texts they arrive in; nothing is calculated here, and a line whose amount
// is empty disappears.
void money_block(Page& p, const ReceiptConfig& options, const ReceiptExtras& data) {
  p.money_line("Хөнгөлөлт ", data.discount, true);
  p.money_lines(data.discount_items, "   {}");
  p.money_line("Урамшуулал ", data.loyalty, true);
  p.money_line("Хураамж: ", data.fee, true);
  p.money_lines(data.charge_items, "   {}:");
  p.money_line("   НӨАТ : ", data.vat_amount, false);
  p.money_line("   НХАТ : ", data.city_tax, false);
  p.money_line("Төлөх дүн : ", data.payable, true);
  p.money_line("Төлсөн дүн : ", data.paid, true);
  // Itemised payments take precedence. Only without them is the single method shown, with the full
  // paid amount beside it.
  if (options.payment_method) {
    if (!data.payment_items.empty())
      p.money_lines(data.payment_items, "   {}");
    else if (!data.payment_method.empty())
      p.money_line(fmt::format("   {}", data.payment_method), data.paid, false);
  }
}

// A QR code at x = 8 on wide paper, centred on narrow; returns its size in dots.
std::expected<std::size_t, std::string> qr(Page& p, std::string_view payload) {
  return p.canvas.draw_qr(payload, 5, p.w >= kWidePaper ? std::optional<std::uint32_t>(8) : std::nullopt);
}

// Draws the VAT QR code with its two texts. On wide paper they start one space right of the code:
// a 200-dot code and a 10-dot space give x = 218.
std::expected<void, std::string> vat_block(Page& p, const ReceiptExtras& data) {
  p.rule_block();
  // Saved before the code is drawn, so that the texts can start level with its top.
  const std::size_t q = p.next();
  auto size = qr(p, data.vat_data);
  if (!size) return std::unexpected(size.error());
  const std::vector<std::string> texts{fmt::format("Сугалааны No : {}", data.lottery),
                                       fmt::format("Бүртгэх дүн : {}", data.vat_include_amount)};
  if (p.w < kWidePaper) {
    p.feed(8);
    for (const auto& t : texts)
      for (const auto& piece : wrap(p.body, t, sub(p.w, 16))) p.centred(p.body, piece, true);
  } else {
    // With line_before set, a blank line precedes each text: from q = 1000 and 30-dot lines, two
    // one-line texts land at 1030 and 1090.
    p.beside(texts, q, static_cast<std::uint32_t>(std::min<std::size_t>(*size + p.space + 8, p.w)), 0, true);
  }
  return {};
}

// Draws the delivery QR code, its code in heading type under it, and the instructions below on
// narrow paper or beside it on wide.
std::expected<void, std::string> delivery_block(Page& p, const ReceiptExtras& data) {
  p.rule_block();
  p.centred(p.heading, "Хүргэлт", true);
  p.feed(4);
  std::vector<std::string> texts{
      fmt::format("Халбага, сэрээ, сальфетка: {}", data.delivery_cutlery ? "АВНА" : "АВАХГҮЙ")};
  if (!data.delivery_time.empty()) texts.push_back(fmt::format("Хүргэх цаг : {}", data.delivery_time));
  texts.emplace_back("Та QR code-ыг уншуулж хүргэлтээ баталгаажуулна уу");
  const std::size_t q = p.next();
  auto size = qr(p, data.delivery_code);
  if (!size) return std::unexpected(size.error());
  if (p.w < kWidePaper) {
    p.centred(p.heading, data.delivery_code, true);
    p.feed(8);
    for (const auto& t : texts)
      for (const auto& piece : wrap(p.body, t, sub(p.w, 16))) p.centred(p.body, piece, true);
  } else {
    const std::uint32_t code_width = p.heading.measure(data.delivery_code);
    // Centres the text under the QR code, whose middle lies at 8 plus half its size: for 200 dots
    // and an 80-dot text, x = 108 - 40 = 68.
    p.heading.draw_line_at(p.canvas, data.delivery_code, sub(std::int64_t(*size / 2) + 8, code_width / 2),
                           p.next(), true);
    p.beside(texts, q + p.line, static_cast<std::uint32_t>(std::min<std::size_t>(*size + p.space + 8, p.w)),
             p.line / 2, false);
  }
  return {};
}

}  // namespace

// Draws one row with a dot every third column, 8 dots in from both edges.
void dotted_rule(Canvas& canvas) {
  const std::size_t y = canvas.height();
  // Adds the row the dots go into; y still points at it.
  canvas.feed(1);
  const std::uint32_t w = canvas.width();
  // Rounds up: 500 dots leave 484, which gives 162 dots, the last at x = 491. Paper of 16 dots or
  // less gets none.
  const std::uint32_t dots = (sub(w, 16) + 2) / 3;
  for (std::uint32_t k = 0; k < dots; ++k) {
    const std::size_t x = 8 + std::size_t{3} * k;
    if (x < w) canvas.set(x, y);
  }
}

void detail(Canvas& canvas, const TextRenderer& body, std::uint32_t width, std::string_view label,
            std::string_view value) {
  detail_with(canvas, body, width, label, value, false);
}

void detail_emphasis(Canvas& canvas, const TextRenderer& body, std::uint32_t width, std::string_view label,
                     std::string_view value) {
  detail_with(canvas, body, width, label, value, true);
}

// Draws one table line: name from x = 8, quantity centred on its column, price and amount ending
// at their edges. A 60-dot amount with its edge at 492 starts at 432. An empty quantity, price or
// amount is skipped.
void row(Canvas& canvas, const TextRenderer& r, std::uint32_t qty_centre, std::uint32_t price_edge,
         std::uint32_t amount_edge, std::string_view name, std::string_view qty, std::string_view price,
         std::string_view amount, bool bold) {
  // Taken once so that the four cells share a line although drawing moves the height.
  const std::size_t y = canvas.height();
  r.draw_line_at(canvas, name, 8, y, bold);
  if (!qty.empty()) r.draw_line_at(canvas, qty, sub(qty_centre, r.measure(qty) / 2), y, bold);
  if (!price.empty()) r.draw_line_at(canvas, price, sub(price_edge, r.measure(price)), y, bold);
  if (!amount.empty()) r.draw_line_at(canvas, amount, sub(amount_edge, r.measure(amount)), y, bold);
}

// Breaks a text into lines no wider than `width`, filling each with as many words as fit and
// cutting a word by characters only if it is too wide alone. At 10 dots a character and width 50,
// "aa bbbb c" becomes "aa", "bbbb", "c".
std::vector<std::string> wrap(const TextRenderer& r, std::string_view text, std::uint32_t width) {
  // A text that fits is returned unchanged, so an empty one gives a single empty line, not an
  // empty list.
  if (r.measure(text) <= width) return {std::string(text)};
  std::vector<std::string> lines;
  std::string current;
  auto place = [&](std::string_view word) {
    std::string candidate = current.empty() ? std::string(word) : current + " " + std::string(word);
    if (r.measure(candidate) <= width) {
      current = std::move(candidate);
      return;
    }
    if (!current.empty()) {
      lines.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied before reuse.
      current.clear();
    }
    if (r.measure(word) <= width) {
      current = std::string(word);
      return;
    }
    std::string piece;
    for (std::size_t i = 0; i < word.size();) {
      const std::size_t at = i;
      // Moves i past one whole character, so a cut never falls inside a multi-byte one.
      text::next(word, i);
      const std::string_view ch = word.substr(at, i - at);
      std::string longer = piece + std::string(ch);
      // The test for an empty piece puts at least one character on a line even when width is 0;
      // without it empty lines would be pushed.
      if (!piece.empty() && r.measure(longer) > width) {
        lines.push_back(std::move(piece));
        piece = std::string(ch);
      } else {
        piece = std::move(longer);
      }
    }
    // The rest of a cut word stays open, so the next word can still join its line.
    current = std::move(piece);
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t space = text.find(' ', start);
    place(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  // Text of nothing but spaces, too wide to fit, ends here with no lines at all.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Finds the employee details for the top of the receipt. If one of the three separate fields is
// filled, all three are taken as they stand and the note is not looked at; otherwise the note may
// carry them as a JSON object.
std::optional<Employee> employee(const ReceiptExtras& data) {
  if (!data.employee_code.empty() || !data.employee_first_balance.empty() ||
      !data.employee_last_balance.empty())
    return Employee{data.employee_code, data.employee_first_balance, data.employee_last_balance};
  const std::string_view note = trim(data.note);
  if (note.empty()) return std::nullopt;
  // An ordinary written note fails to parse or is not an object, and simply means no employee.
  auto parsed = json::parse(note);  // nesting is limited there; too deep is simply not an object
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Employee e{json_text(parsed->find("code")), json_money(parsed->find("firstBalance")),
             json_money(parsed->find("lastBalance"))};
  if (e.code.empty() && e.first_balance.empty() && e.last_balance.empty()) return std::nullopt;
  return e;
}

// Draws one copy. A second copy differs in two ways: it carries the copy mark at the top and
// leaves out the VAT block. On an error the canvas is left partly drawn and is not meant for
// printing.
std::expected<void, std::string> draw(Canvas& canvas, const TextRenderer& body, const TextRenderer& heading,
                                      const models::Order& order, const ReceiptConfig& options,
                                      const ReceiptExtras& data, bool second_copy) {
  Page p{canvas, body, heading, canvas.width(), body.measure(" "), body.line_height()};
  // The printable width, with 8 dots off both sides, that the detail lines wrap to.
  const std::uint32_t dw = sub(p.w, 16);

  p.feed(8);
  if (auto e = employee(data)) {
    detail(canvas, body, dw, "Код : ", e->code);
    detail(canvas, body, dw, "Эхний үлдэгдэл : ", e->first_balance);
    detail(canvas, body, dw, "Эцсийн үлдэгдэл : ", e->last_balance);
    p.rule_block();
  }
  if (second_copy) {
    p.centred(body, "ХУУЛБАР", true);
    p.feed(6);
  }
  header(p, options, data);
  p.feed(10);
  if (!data.branch_name.empty()) p.centred(heading, data.branch_name, true);
  p.feed(8);
  number_line(p, order);
  p.rule_block();

  detail(canvas, body, dw, "Огноо : ", order.created_at);
  detail(canvas, body, dw, "Хэвлэсэн цаг : ", data.printed_at);
  detail(canvas, body, dw, "Терминал дугаар: ", data.terminal_code);
  detail(canvas, body, dw, "Захиалгын дугаар : ", data.order_number);
  detail(canvas, body, dw, "Суваг : ", data.channel);
  detail(canvas, body, dw, "ДДТД : ", data.vat_bill_id);
  if (options.staff) detail(canvas, body, dw, "Ажилтан : ", data.cashier);
  if (data.show_buyer) buyer(p, data, dw);
  detail(canvas, body, dw, "Тэмдэглэл : ", data.order_comment);
  p.rule_block();

  items(p, order, options);
  p.rule_block();
  money_block(p, options, data);

  if (!data.vat_data.empty() && !second_copy)
    if (auto r = vat_block(p, data); !r) return r;
  if (options.delivery_qr && !data.delivery_code.empty())
    if (auto r = delivery_block(p, data); !r) return r;
  p.rule_block();

  // The closing rule depends on text having been drawn, so blank info does not leave two rules in
  // a row.
  if (p.centred_lines(markup_to_text(options.info), false)) p.rule_block();
  // Trimmed only to see whether anything is there; blank text gets the default thanks.
  // centred_lines trims the lines itself.
  const std::string_view grateful = trim(options.grateful);
  p.centred_lines(
      grateful.empty() ? std::string_view("Та дахин ирж үйлчлүүлээрэй\nБаярлалаа") : options.grateful, false);
  return {};
}

// Returns the bytes of one or two copies, or an error and no bytes: if the second copy fails, the
// first is dropped with it.
std::expected<Bytes, std::string> render(const models::Order& order, const ReceiptConfig& options,
                                         const ReceiptExtras& data, bool dpi_203, bool use_esc_star,
                                         std::optional<std::string_view> font_path) {
  using escpos::raster::FontSource;
  auto fallbacks = FontSource::load_fallbacks();
  auto body_font = FontSource::load(font_path);
  if (!body_font) return std::unexpected(body_font.error());
  // Loaded a second time because each renderer takes over its own font by move.
  auto heading_font = FontSource::load(font_path);
  if (!heading_font) return std::unexpected(heading_font.error());

  const float px = body_px(options.font_size, dpi_203);
  const TextRenderer body(std::move(*body_font), fallbacks, px);
  const TextRenderer heading(std::move(*heading_font), fallbacks, px * 1.45f);
  // Only 58 counts as the small paper; any other value is treated like 80.
  const std::uint32_t width = escpos::raster::canvas_width(options.size != 58, dpi_203);

  Bytes out;
  out.reserve(64 * 1024);
  out.insert(out.end(), {0x1B, 0x40, 0x1B, 0x61, 0x00});
  // A second copy needs `copy`. If copy_no_vat is set as well, an order without VAT data still
  // gets just one.
  const bool second = options.copy && (!data.vat_data.empty() || !options.copy_no_vat);
  for (bool second_copy : {false, true}) {
    if (second_copy && !second) break;
    // A new canvas for each copy, so heights start from the top again and the first copy's dots
    // are not sent twice.
    Canvas canvas(width);
    if (auto r = draw(canvas, body, heading, order, options, data, second_copy); !r)
      return std::unexpected(r.error());
    canvas.feed(40);
    if (auto r = canvas.append_escpos(use_esc_star, out); !r) return std::unexpected(r.error());
    out.insert(out.end(), {0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x41, 0x00});
  }
  return out;
}

// Turns the station's enumerations into the two flags. Enum classes and bool do not convert into
// each other, so this call reaches the other overload and cannot call itself.
std::expected<Bytes, std::string> render(const models::Order& order, const ReceiptConfig& options,
                                         const ReceiptExtras& data, models::Dpi dpi,
                                         escpos::raster::RasterCommand command) {
  return render(order, options, data, dpi == models::Dpi::D203,
                command == escpos::raster::RasterCommand::EscStar);
}

}  // namespace zarvo_core::printers::receipt
