// The texts a customer receipt prints besides what the point of sale sends ready-made: money
// amounts, values taken from the employee note, and the plain lines of the information block.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace zarvo_core::printers::receipt {

// 1234567.891 → "1,234,567.89", -5 → "-5.00", -0.004 → "0.00". Rounded half away from zero to
// cents. Amounts beyond 18446744073709551615 print as that; not-a-number prints as 0.00.
// Not ticket::format_money: the two round differently on purpose (see there).
std::string money(double x);
// money(x), without a trailing ".00" when the receipt's font size is 12 or more.
std::string money_display(double x, float font_size);

// A string's own text, a number's JSON text (12.5, 100); empty for anything else or no value.
std::string json_text(const json::Value* value);
// A balance from the employee note: the string "1,500" or the number 1500 both give "1,500";
// 12.5 gives "12.50". A text that is not a number is returned as it is.
std::string json_money(const json::Value* value);

// Simple HTML from the back office's information text as plain lines: block tags (p, br, li,
// div, h1-h6 ...) become line feeds, other tags vanish, the common entities are decoded.
std::string markup_to_text(std::string_view markup);

// The text without Unicode white space at either end.
std::string_view trim(std::string_view utf8);

}  // namespace zarvo_core::printers::receipt
