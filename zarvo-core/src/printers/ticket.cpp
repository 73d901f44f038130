/*
 * Turns an order, or some of its items, into the bytes of one ticket for one station.
 * render_configured picks an image or text and falls back to text when the image fails; render
 * then chooses the kitchen, label or coded label form by station type. Kitchen tickets take two
 * steps: layout_in produces abstract blocks whose segments sit at fractions of the width, and
 * render_kitchen writes them out as characters. Labels skip the layout and write wrapped lines
 * directly. Apart from the log entry on fallback and the process time zone used for dates, output
 * depends only on the arguments.
 */
#include "printers/ticket.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "base/text.hpp"
#include "escpos/commands.hpp"
#include "logs/log.hpp"

namespace zarvo_core::printers::ticket {

namespace cmd = escpos::commands;
using models::Order;
using models::OrderItem;
using models::PrinterConfig;
using models::ReceiptLabelLanguage;

namespace {

// An empty string counts as missing, so no line is printed with a heading and nothing after it.
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }
bool is_cancellation(const Order& order) { return order.is_return(); }

// fraction × width rounded half away from zero; negative places count as the left edge.
std::size_t place(float fraction, std::size_t width) {
  // For example 0.6 of 48 is 28.8, so column 29.
  const float at = std::round(fraction * static_cast<float>(width));
  // Written as a negated comparison so that NaN also lands here; converting NaN or a negative
  // float to an unsigned type would be undefined.
  if (!(at > 0)) return 0;
  return at >= static_cast<float>(width) ? width : static_cast<std::size_t>(at);
}

std::string joined(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

std::string qty_text(const PrinterConfig& station, const OrderItem& item) {
  // The two leading spaces count as part of the text: columns() measures this same string, so the
  // room it reserves includes them.
  return (station.with_price ? "  " : "") + std::to_string(item.quantity) + "x";
}

TicketLine line(std::string text, bool bold = false, std::uint8_t align = 0) {
  TicketLine l{{}, bold, align};
  l.segments.reserve(1);
  l.segments.push_back(Segment{std::move(text), 0.0f});
  return l;
}

std::string number_line(const Order& order) {
  const std::u32string n = text::decode(order.number.value_or(""));
  // Keeps the last four characters or pads with zeros: "12345" gives "#2345", "7" gives "#0007"
  // and a missing number "#0000". Working on decoded characters avoids cutting a multi-byte one in
  // half.
  std::u32string shown = n.size() >= 4 ? n.substr(n.size() - 4) : std::u32string(4 - n.size(), U'0') + n;
  std::string out = "#";
  out += text::encode(shown);
  return out;
}

// Writes one laid-out line at `width` characters. A piece that would start inside the one before
// it is pushed one space past its end, so such lines may run past the width.
void write_line(escpos::Document& doc, const TicketLine& l, std::size_t width) {
  std::size_t column = 0;
  for (const Segment& s : l.segments) {
    const std::size_t c = text::length(s.text);
    // Moves a piece left when it would otherwise run past the right edge; one longer than the line
    // starts at 0.
    const std::size_t target = std::min(place(s.fraction, width), c > width ? 0 : width - c);
    // The subtraction cannot wrap: either the column is still 0 or the target lies beyond it. At
    // width 32, "- Soup" ends at 6 and a quantity at 0.6 goes to 19, so 13 spaces are added.
    const std::size_t pad = column > 0 && target <= column ? 1 : target - column;
    doc.bytes.insert(doc.bytes.end(), pad, ' ');
    doc.text(s.text);
    column += pad + c;
  }
}

void render_kitchen(escpos::Document& doc, const Order& order, const PrinterConfig& station,
                    std::span<const OrderItem> items) {
  const bool large = station.font_size == models::FontSize::Large;
  std::size_t width = doc.columns;
  if (large) {
    doc.raw(cmd::kDoubleWidth);
    // Each character now takes two columns, so 48 becomes 24. The layout below must use this
    // width, not doc.columns.
    width /= 2;
  }
  std::uint8_t align = 0;
  // Remembers the alignment last sent and emits a command only on a change. All alignment changes
  // in this function must go through it, or the remembered value goes stale.
  const auto justify = [&](std::uint8_t a) {
    if (a == align) return;
    doc.raw(cmd::justify(a));
    align = a;
  };
  for (const TicketBlock& block : layout_in(order, station, items, width)) {
    if (const auto* l = std::get_if<TicketLine>(&block)) {
      justify(l->align);
      if (l->bold) doc.raw(cmd::kBoldOn);
      write_line(doc, *l, width);
      if (l->bold) doc.raw(cmd::kBoldOff);
      doc.line_feeds(1);
    } else if (std::holds_alternative<Separator>(block)) {
      justify(0);
      // The separator is not given the halved width, so double width is switched off around it and
      // back on for the lines that follow.
      if (large) doc.raw(cmd::kFontA);
      doc.separator(U'-');
      if (large) doc.raw(cmd::kDoubleWidth);
    } else {
      doc.line_feeds(std::get<Blank>(block).count);
    }
  }
  // Alignment and character size are put back to normal before the cut, so they do not carry over
  // into what is printed next.
  justify(0);
  if (large) doc.raw(cmd::kFontA);
  if (station.ticket_gap != models::TicketGap::Short) doc.line_feeds(3);
  doc.raw(cmd::kCut);
}

void text_line(escpos::Document& doc, std::string_view t) {
  doc.text(t);
  doc.line_feeds(1);
}

void render_label(escpos::Document& doc, const Order& order, const PrinterConfig& station,
                  std::span<const OrderItem> items) {
  if (is_cancellation(order)) text_line(doc, cancelled_banner(station.language));
  text_line(doc, fmt::format("Order No:{}", order.display_number()));
  for (const OrderItem& item : items) label_item(doc, item, doc.columns);
  doc.line_feeds(1);
  // The date is only rearranged, keeping the clock time as written; kitchen tickets convert it to
  // local time.
  text_line(doc, reshape_date(order.created_at, '-'));
  doc.line_feeds(1);
  doc.raw(cmd::kCut);
}

void render_coded_label(escpos::Document& doc, const Order& order, const PrinterConfig& station,
                        std::span<const OrderItem> items, std::size_t part, std::size_t parts) {
  const std::size_t width = doc.columns;
  const std::string rule(width, '-');
  if (present(order.print_type))
    text_line(doc, is_cancellation(order) ? std::string(cancelled_banner(station.language))
                                          : fmt::format("Type: {}", *order.print_type));
  text_line(doc, fmt::format("Order No:{}", order.display_number()));
  if (present(order.table_name)) text_line(doc, fmt::format("Table: {}", *order.table_name));
  text_line(doc, fmt::format("Date: {}", reshape_date(order.created_at, '-')));
  // The ruled block is printed only if at least one item has a code, which avoids two rules with
  // nothing between them. Codes are grouped here, ahead of all the item lines.
  if (std::any_of(items.begin(), items.end(), [](const OrderItem& i) { return present(i.code); })) {
    text_line(doc, rule);
    for (const OrderItem& item : items) {
      if (!present(item.code)) continue;
      for (const std::string& piece : wrap_chars(*item.code, width)) text_line(doc, piece);
    }
    text_line(doc, rule);
  }
  for (const OrderItem& item : items) label_item(doc, item, width);
  // Only a ticket that is one of several gets a counter such as "2/3". This is the sole use of
  // part and parts.
  if (parts > 1) {
    doc.line_feeds(1);
    text_line(doc, fmt::format("          {}/{}", part, parts));
  }
  doc.line_feeds(1);
  doc.raw(cmd::kCut);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year and a leap
  // day falls at the very end.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero. An era is
  // 400 years, or 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March = 0, and (153 * month + 2) / 5 gives the days before each: 0, 31, 61, 92
  // and so on. The -3 is added in unsigned arithmetic, where the wrap-around cancels out because m
  // is above 2.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0,
  // as it must be.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Seconds since the epoch of an RFC 3339 date-time: "T", "t" or a space between date and time,
// any number of fraction digits, "Z", "z" or a ±hh:mm offset. A leap second (:60) counts as :59.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  std::size_t i = 0;
  // Reads exactly n digits and advances i. A failure can leave i partly advanced, which is
  // harmless because every caller then gives up.
  const auto digits = [&](std::size_t n) -> std::optional<unsigned> {
    if (i + n > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k, ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
  };
  // Consumes a character only when it matches, so the "Zz" test further down can fail and leave
  // the sign for the offset branch.
  const auto expect = [&](std::string_view any_of) {
    if (i >= s.size() || any_of.find(s[i]) == std::string_view::npos) return false;
    ++i;
    return true;
  };
  const auto year = digits(4);
  if (!year || !expect("-")) return std::nullopt;
  const auto month = digits(2);
  if (!month || !expect("-")) return std::nullopt;
  const auto day = digits(2);
  if (!day || !expect("Tt ")) return std::nullopt;
  const auto hour = digits(2);
  if (!hour || !expect(":")) return std::nullopt;
  const auto minute = digits(2);
  if (!minute || !expect(":")) return std::nullopt;
  const auto second = digits(2);
  if (!second) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A point needs at least one digit after it. The fraction is then ignored, which rounds down
    // to the whole second.
    if (i == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (expect("Zz")) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const int sign = s[i] == '-' ? -1 : 1;
    ++i;
    const auto oh = digits(2);
    if (!oh || !expect(":")) return std::nullopt;
    const auto om = digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // Subtracted at the end, because local time is ahead of UTC for a positive offset: 08:00 at
    // +08:00 is 00:00 UTC.
    offset = sign * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  // Trailing characters reject the whole text.
  if (i != s.size()) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it is used as an index into kDays.
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  const unsigned month_days = kDays[*month - 1] + (*month == 2 && leap(*year) ? 1 : 0);
  if (*day > month_days || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::int64_t seconds = std::min(*second, 59u);
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + seconds - offset;
}

}  // namespace

std::string_view cancelled_banner(ReceiptLabelLanguage language) {
  return language == ReceiptLabelLanguage::English ? "Cancelled" : "БУЦААЛТ";
}

std::string order_type_label(std::string_view type, ReceiptLabelLanguage language) {
  struct Label {
    std::string_view type, english, mongolian;
  };
  static constexpr Label kLabels[] = {
      {"PreOrder", "Pre-order", "УРЬДЧИЛСАН ЗАХИАЛГА"},
      {"Delivery", "Delivery", "ХҮРГЭЛТ"},
      {"TakeAway", "Take away", "АВЧ ЯВАХ"},
      {"TableOrder", "Table order", "ШИРЭЭ ЗАХИАЛГА"},
      {"Lunch", "Lunch", "ӨДРИЙН ХООЛ"},
      {"Event", "Event", "АРГА ХЭМЖЭЭ"},
      {"Dining", "Dining", "ХООЛЛОХ"},
      {"Pickup", "Pickup", "АВЧ ЯВАХ"},
  };
  for (const Label& l : kLabels)
    if (l.type == type)
      return std::string(language == ReceiptLabelLanguage::English ? l.english : l.mongolian);
  // An unknown type is printed as received. The match is exact, including case.
  return std::string(type);
}

// Sizes the quantity and price columns for the widest entry among these items, so all rows and the
// heading share positions. With width 48, quantity "  2x" and price "12,500.00", price is capped
// at 0.75 (column 36) and quantity at 0.6 (column 29), leaving 26 characters for a name.
Columns columns(const PrinterConfig& station, std::span<const OrderItem> items, std::size_t width) {
  std::size_t q = 3;
  std::size_t p = 5;
  for (const OrderItem& item : items) {
    q = std::max(q, text::length(qty_text(station, item)));
    // The byte count equals the character count here, since format_money produces only ASCII.
    if (station.with_price) p = std::max(p, format_money(item.price).size());
  }
  Columns c;
  if (width > 0) {
    const float w = static_cast<float>(width);
    if (station.with_price) {
      c.price = std::min(static_cast<float>(p > width ? 0 : width - p) / w, 0.75f);
      // Leaves at least one space between quantity and price. On narrow paper with a long price
      // this can go negative, which place() reads as the left edge.
      c.qty = std::min(c.price - static_cast<float>(q + 1) / w, 0.6f);
    } else {
      c.qty = std::min(static_cast<float>(q > width ? 0 : width - q) / w, 0.6f);
    }
  }
  const std::size_t at = place(c.qty, width);
  // Of the three columns taken off, two are for the item prefix and one is the gap before the
  // quantity. The minimum of 1 keeps the wrap width positive.
  c.name_width = at > 4 ? at - 3 : 1;
  return c;
}

std::vector<TicketBlock> layout_in(const Order& order, const PrinterConfig& station,
                                   std::span<const OrderItem> items, std::size_t width) {
  std::vector<TicketBlock> blocks;
  blocks.reserve(16 + items.size() * 2);
  const bool cancelled = is_cancellation(order);
  const ReceiptLabelLanguage lang = station.language;

  std::string prefix = "- ";
  // Every prefix is two characters wide, which Columns::name_width and the indent of wrapped names
  // rely on. Cancellations keep "- " even on stations that mark additions.
  if (station.mark_additions && !cancelled) prefix = order.addition ? "+ " : "  ";

  if (cancelled) blocks.emplace_back(line(std::string(cancelled_banner(lang)), true, 1));
  if (present(order.type)) {
    std::string t = order_type_label(*order.type, lang);
    if (present(order.delivery_date)) t += " - " + *order.delivery_date;
    blocks.emplace_back(line(std::move(t), true, 1));
  }
  const bool wide_paper = station.paper_width == models::PaperWidth::Mm80;
  blocks.emplace_back(line(number_line(order), true, wide_paper ? 1 : 0));
  if (present(order.table_name)) blocks.emplace_back(line(fmt::format("Table: {}", *order.table_name), true));
  if (present(order.waiter)) blocks.emplace_back(line(fmt::format("Waiter: {}", *order.waiter), true));
  // Local time in the process time zone when the text parses strictly, otherwise the same text
  // rearranged, or unchanged if its shape is unfamiliar. A time without an offset takes the second
  // path.
  const std::string date = local_date(order.created_at).value_or(reshape_date(order.created_at, '.'));
  blocks.emplace_back(line(fmt::format("Date: {}", date), true));

  const Columns cols = columns(station, items, width);
  // Unlike the item rows, the heading clamps a negative quantity position to 0 itself.
  TicketLine head{{{"Name", 0.0f}, {"Qty", std::max(cols.qty, 0.0f)}}, true, 0};
  if (station.with_price) head.segments.push_back({"Price", cols.price});
  blocks.emplace_back(std::move(head));
  blocks.emplace_back(Separator{});
  blocks.emplace_back(Blank{1});

  // Five columns go to the "   - " before an option and three to the " - " before a comment: at
  // width 32 that leaves 27 and 29. Changing either marker means changing its number here.
  const std::size_t option_width = width > 6 ? width - 5 : 1;
  const std::size_t comment_width = width > 4 ? width - 3 : 1;
  for (const OrderItem& item : items) {
    bool first = true;
    // Called once per wrapped piece of the name. Only the first carries the prefix, quantity and
    // price; later pieces are indented by two to line up under it.
    const auto name_line = [&](std::string_view piece) {
      if (!first) {
        blocks.emplace_back(line(joined("  ", piece)));
        return;
      }
      first = false;
      // Built by moves: a braced list would copy every text once more.
      TicketLine l{{}, false, 0};
      l.segments.reserve(3);
      l.segments.push_back(Segment{joined(prefix, piece), 0.0f});
      l.segments.push_back(Segment{qty_text(station, item), cols.qty});
      if (station.with_price) l.segments.push_back({format_money(item.price), cols.price});
      blocks.emplace_back(std::move(l));
    };
    text::wrap_each(item.name, cols.name_width, name_line);
    // A blank name still gets its quantity line, so the kitchen sees the item and its count.
    if (first) name_line("");
    for (const std::string& option : item.options)
      text::wrap_each(option, option_width,
                      [&](std::string_view p) { blocks.emplace_back(line(joined("   - ", p))); });
    if (present(item.comment))
      text::wrap_each(*item.comment, comment_width,
                      [&](std::string_view p) { blocks.emplace_back(line(joined(" - ", p))); });
  }
  blocks.emplace_back(Separator{});
  blocks.emplace_back(Blank{2});
  return blocks;
}

escpos::Document render(const Order& order, const PrinterConfig& station, std::span<const OrderItem> items,
                        std::size_t part, std::size_t parts) {
  escpos::Document doc(station);
  switch (station.type) {
    case models::PrinterType::Normal:
    case models::PrinterType::Receipt:
      render_kitchen(doc, order, station, items);
      break;
    case models::PrinterType::Label:
      render_label(doc, order, station, items);
      break;
    case models::PrinterType::LabelWithCode:
      render_coded_label(doc, order, station, items, part, parts);
      break;
  }
  return doc;
}

Rendered render_configured(const Order& order, const PrinterConfig& station, std::span<const OrderItem> items,
                           std::size_t part, std::size_t parts) {
  const bool label =
      station.type == models::PrinterType::Label || station.type == models::PrinterType::LabelWithCode;
  // Labels are always sent as text, even on a raster station.
  if (station.raster && !label) {
    auto image = render_raster(order, station, items, std::nullopt);
    // The list of unencodable characters is empty because an image is drawn from fonts and
    // involves no code page.
    if (image) return Rendered{std::move(*image), {}};
    // A failed image is logged and the ticket still prints as text, so the order is not lost to a
    // missing font.
    logs::error(logs::targets::kPrintersTicket, "raster unavailable, using text",
                {{"error", image.error()}, {"config", station.id}});
  }
  escpos::Document doc = render(order, station, items, part, parts);
  return Rendered{std::move(doc.bytes), std::move(doc.unencodable)};
}

void label_item(escpos::Document& doc, const OrderItem& item, std::size_t width) {
  const auto put = [&](const std::string& t) {
    for (const std::string& piece : wrap_chars(t, width)) text_line(doc, piece);
  };
  put(fmt::format("{}x {}", item.quantity, item.name));
  for (const std::string& option : item.options) put(" + " + option);
  if (present(item.comment)) put(" + " + *item.comment);
}

// Cuts by character count, even inside a word: "abcdefg" at width 3 gives "abc", "def" and "g".
// Empty text gives no pieces, so callers print no line for it.
std::vector<std::string> wrap_chars(std::string_view t, std::size_t width) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t count = 0;
  for (std::size_t i = 0; i < t.size();) {
    text::append_utf8(piece, text::next(t, i));
    // The count is raised before the comparison, so a width of 0 acts like 1 instead of looping or
    // dropping text.
    if (++count >= width) {
      pieces.push_back(std::move(piece));
      piece.clear();
      count = 0;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::string format_money(double amount) {
  // Saturating: a price of 1e300 or NaN from the back office must not be undefined behaviour.
  const double scaled = std::round(std::fabs(amount) * 100.0);
  // The bound is 2^64, the first value that does not fit. NaN fails both comparisons and stays 0,
  // printing "0.00".
  std::uint64_t cents = 0;
  if (scaled >= 18446744073709551616.0)
    cents = std::numeric_limits<std::uint64_t>::max();
  else if (scaled > 0)
    cents = static_cast<std::uint64_t>(scaled);
  const std::string whole = std::to_string(cents / 100);
  std::string out;
  out.reserve(whole.size() * 4 / 3 + 5);
  // No minus sign for an amount that rounds to zero: -0.001 prints "0.00".
  if (amount < 0 && cents != 0) out.push_back('-');
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in wherever the number of digits left is a multiple of three, so 1234.5 becomes
    // "1,234.50".
    if (i > 0 && (whole.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(whole[i]);
  }
  out.push_back('.');
  out.push_back(static_cast<char>('0' + cents % 100 / 10));
  out.push_back(static_cast<char>('0' + cents % 10));
  return out;
}

std::string reshape_date(std::string_view t, char separator) {
  const auto digit = [&](std::size_t k) { return t[k] >= '0' && t[k] <= '9'; };
  // Must come before the digit checks, which read up to index 15. Text that does not fit the
  // pattern is returned unchanged, never dropped.
  if (t.size() < 16) return std::string(t);
  for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
    if (!digit(k)) return std::string(t);
  if (t[13] != ':') return std::string(t);
  std::string out;
  out.reserve(16);
  out.append(t.substr(0, 4)).push_back(separator);
  out.append(t.substr(5, 2)).push_back(separator);
  out.append(t.substr(8, 2)).push_back(' ');
  out.append(t.substr(11, 2)).push_back(':');
  out.append(t.substr(14, 2));
  return out;
}

std::optional<std::string> local_date(std::string_view rfc3339) {
  const auto seconds = parse_rfc3339(rfc3339);
  if (!seconds) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(*seconds);
  std::tm tm{};
  // localtime_r fills the caller's own struct, whereas localtime shares one between threads.
  if (!localtime_r(&t, &tm)) return std::nullopt;
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y.%m.%d %H:%M", &tm);
  if (n == 0) return std::nullopt;
  return std::string(buf, n);
}

}  // namespace zarvo_core::printers::ticket
