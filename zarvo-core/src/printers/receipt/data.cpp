/*
 * Turns loosely typed JSON into the receipt records. The work is layered: the to_* functions
 * convert one JSON value, the lenient readers wrap them in the reader signature, and the constexpr
 * field tables tie each JSON key to a member and its reader. The read overloads hand a node to the
 * table of their record, and the optional_* functions first decide whether there is a record at
 * all. Numbers sent as text go through parse_float or parse_u32, which take the whole text or
 * nothing. Only constant tables are shared, so no call depends on an earlier one.
 */
#include "printers/receipt/data.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "json/fields.hpp"

namespace zarvo_core::printers::receipt {

namespace {

// Folds only `a`, so `b` has to be in lower case already, as the words in parse_float are: "INF"
// matches "inf", but "inf" would not match "INF".
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number split into its parts, or none when the text is not one.
struct Decimal {
  bool negative = false;
  // The views point into the text given to split_decimal, which must outlive them.
  std::string_view integer;   // digits before the point
  std::string_view fraction;  // digits after it
  std::string_view exponent;  // with its sign, if any
  std::string_view body;      // the text without a leading "+"
};

// Takes an optional sign, digits with an optional point and an optional exponent. "-12.5e+3" gives
// negative, integer "12", fraction "5" and exponent "+3". The text must not be empty, because s[0]
// is read unchecked; parse_float returns earlier for an empty one.
std::optional<Decimal> split_decimal(std::string_view s) {
  Decimal d;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    d.negative = s[i] == '-';
    ++i;
  }
  // std::from_chars accepts a leading minus but not a plus, so only the plus is cut off.
  d.body = s[0] == '+' ? s.substr(1) : s;
  const std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  d.integer = s.substr(int_start, i - int_start);
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    d.fraction = s.substr(frac_start, i - frac_start);
  }
  // One side of the point may be empty: "5." and ".5" pass, while ".", "+" and "e5" end here.
  if (d.integer.empty() && d.fraction.empty()) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const std::size_t exp_start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // The exponent needs at least one digit, so "1e" and "1e+" are not numbers.
    if (i == digits) return std::nullopt;
    d.exponent = s.substr(exp_start, i - exp_start);
  }
  // Anything left over rejects the whole text, as in "12abc", "1.2.3" or "5 ".
  if (i != s.size()) return std::nullopt;
  return d;
}

// For a number the converter could not represent: whether it is too large (else too small).
bool overflows(const Decimal& d) {
  // Decimal order of the first significant digit, plus the exponent (saturated).
  long long order = 0;
  bool found = false;
  for (std::size_t k = 0; k < d.integer.size(); ++k) {
    if (d.integer[k] != '0') {
      // Leading zeros do not count: "0012" has its first other digit at k = 2, which gives 4 - 2 -
      // 1 = 1, the order of 12.
      order = static_cast<long long>(d.integer.size() - k) - 1;
      found = true;
      break;
    }
  }
  if (!found) {
    for (std::size_t k = 0; k < d.fraction.size(); ++k) {
      if (d.fraction[k] != '0') {
        // "0.001" has k = 2 and so order -3.
        order = -static_cast<long long>(k) - 1;
        found = true;
        break;
      }
    }
  }
  // With zeros alone the value is 0 whatever the exponent says, so it is never too large.
  if (!found) return false;
  long long exp = 0;
  bool exp_negative = false;
  for (char c : d.exponent) {
    if (c == '-') exp_negative = true;
    if (!is_digit(c)) continue;
    // Digits stop counting once exp reaches a billion. It therefore stays below ten billion, and a
    // very long exponent cannot overflow the sum below.
    if (exp < 1'000'000'000) exp = exp * 10 + (c - '0');
  }
  // The sign is enough, because the number is already known to be out of range: "1e400" gives 0 +
  // 400, too large, and "1e-400" gives -400, too small.
  return order + (exp_negative ? -exp : exp) >= 0;
}

// Tries the words for infinity and not-a-number first, because split_decimal rejects letters. The
// grammar check then keeps out forms that std::from_chars alone would take, such as "nan(1)".
template <class F>
std::optional<F> parse_float(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view word = s;
  bool negative = false;
  if (word[0] == '+' || word[0] == '-') {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  if (ascii_iequal(word, "inf") || ascii_iequal(word, "infinity"))
    return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  if (ascii_iequal(word, "nan")) return std::numeric_limits<F>::quiet_NaN();
  auto d = split_decimal(s);
  if (!d) return std::nullopt;
  F value{};
  // Converts straight to F, so a float is rounded once from the text and not a second time by way
  // of double.
  auto r = std::from_chars(d->body.data(), d->body.data() + d->body.size(), value);
  // std::from_chars leaves `value` unchanged in this case, so the result and its sign are rebuilt
  // here. As a float, "1e39" becomes infinity and "-1e-60" becomes -0.
  if (r.ec == std::errc::result_out_of_range) {
    value = overflows(*d) ? std::numeric_limits<F>::infinity() : F{0};
    return d->negative ? -value : value;
  }
  if (r.ec != std::errc() || r.ptr != d->body.data() + d->body.size()) return std::nullopt;
  return value;
}

// Nearest float to a double, without the undefined conversion of values beyond float's range.
float nearest_float(double d) {
  // Halfway between the largest float and 2^128: from here on, rounding gives infinity.
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;
  // Not-a-number has to go first, because both comparisons below are false for it.
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Also reached by a lone "+", which has nothing left after its sign is removed.
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v is at most 4294967295 when the next one arrives and v * 10 +
    // 9 fits easily in 64 bits. "4294967296" fails on its last digit.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<float> parse_f32(std::string_view s) { return parse_float<float>(s); }
std::optional<double> parse_f64(std::string_view s) { return parse_float<double>(s); }

bool to_flag(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Bool:
      return v.as_bool();
    case json::Kind::Int:
    case json::Kind::UInt:
    case json::Kind::Float:
      // Negative numbers and fractions count as set too: -1 and 0.5 are both true.
      return v.as_number() != 0;
    case json::Kind::String:
      // The match is exact, so "TRUE", "yes" and "1.0" are false.
      return v.as_string() == "1" || v.as_string() == "true";
    default:
      return false;
  }
}

std::string to_text(const json::Value& v) { return v.is_string() ? v.as_string() : std::string(); }

std::uint32_t to_u32(const json::Value& v) {
  // An integer that is too large gives 0 and not its low 32 bits, which would turn 4294967297 into
  // 1.
  if (v.kind() == json::Kind::UInt)
    return v.as_uint() <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(v.as_uint())
                                                                    : 0;
  if (v.is_string()) return parse_u32(v.as_string()).value_or(0);
  return 0;  // negative integers, numbers with a fraction or exponent, everything else
}

float to_f32(const json::Value& v) {
  if (v.is_number()) return nearest_float(v.as_number());
  // The string is not trimmed and no unit is skipped: "12.5" gives 12.5, while " 12" and "12px"
  // give 0.
  if (v.is_string()) return parse_f32(v.as_string()).value_or(0.0f);
  return 0.0f;
}

// Like the three readers below, this assigns `out` whatever the value is. An unusable value
// therefore replaces a member's default: a size of "wide" becomes 0 and does not stay 80.
json::Result<void> lenient_bool(json::Node n, bool& out) {
  out = to_flag(n.value);
  return {};
}
json::Result<void> lenient(json::Node n, std::string& out) {
  out = to_text(n.value);
  return {};
}
json::Result<void> lenient(json::Node n, std::uint32_t& out) {
  out = to_u32(n.value);
  return {};
}
json::Result<void> lenient(json::Node n, float& out) {
  out = to_f32(n.value);
  return {};
}

namespace {

// Separate names for the overloads of lenient, so that each can be passed as a template argument
// without a cast to choose the overload.
json::Result<void> lenient_text(json::Node n, std::string& out) { return lenient(n, out); }
json::Result<void> lenient_u32(json::Node n, std::uint32_t& out) { return lenient(n, out); }
json::Result<void> lenient_f32(json::Node n, float& out) { return lenient(n, out); }

// P is a pointer to a member, whose type has to fit the `out` parameter of the reader named here.
template <auto P>
constexpr auto text(std::string_view key) {
  return json::field<P, lenient_text>(key);
}
template <auto P>
constexpr auto flag(std::string_view key) {
  return json::field<P, lenient_bool>(key);
}
template <auto P>
constexpr auto money_list(std::string_view key) {
  return json::field<P, read_money_lines>(key);
}

// Amounts are read as text, so {"name": "A", "amount": 500} gives an empty amount, and "500" has
// to be sent in quotes.
constexpr auto kMoneyLineFields = json::fields<MoneyLine>(
    {.name = "MoneyLine"}, text<&MoneyLine::name>("name"), text<&MoneyLine::amount>("amount"));

// "logo" and "paymentMethod" are flags here but texts in ReceiptExtras, so the two records cannot
// share entries.
constexpr auto kConfigFields = json::fields<ReceiptConfig>(
    {.name = "ReceiptConfig"}, json::field<&ReceiptConfig::size, lenient_u32>("size"),
    json::field<&ReceiptConfig::font_size, lenient_f32>("fontSize"), flag<&ReceiptConfig::copy>("copy"),
    flag<&ReceiptConfig::copy_no_vat>("copyNoVat"), flag<&ReceiptConfig::logo>("logo"),
    flag<&ReceiptConfig::buyer>("buyer"), flag<&ReceiptConfig::delivery_qr>("deliveryQr"),
    flag<&ReceiptConfig::payment_method>("paymentMethod"),
    flag<&ReceiptConfig::address_phone>("addressPhone"), flag<&ReceiptConfig::staff>("staff"),
    text<&ReceiptConfig::grateful>("grateful"), text<&ReceiptConfig::info>("info"));

constexpr auto kExtrasFields = json::fields<ReceiptExtras>(
    {.name = "ReceiptExtras"}, text<&ReceiptExtras::logo>("logo"),
    json::field<&ReceiptExtras::logo_width, lenient_u32>("logoWidth"),
    text<&ReceiptExtras::branch_name>("branchName"), text<&ReceiptExtras::register_number>("register"),
    text<&ReceiptExtras::address>("address"), text<&ReceiptExtras::phone>("phone"),
    text<&ReceiptExtras::vat_data>("vatData"), text<&ReceiptExtras::vat_bill_id>("vatBillId"),
    text<&ReceiptExtras::lottery>("lottery"), text<&ReceiptExtras::delivery_code>("deliveryCode"),
    flag<&ReceiptExtras::delivery_cutlery>("deliveryCutlery"), text<&ReceiptExtras::cashier>("cashier"),
    text<&ReceiptExtras::total>("total"), text<&ReceiptExtras::vat_amount>("vatAmount"),
    text<&ReceiptExtras::paid>("paid"), text<&ReceiptExtras::payment_method>("paymentMethod"),
    money_list<&ReceiptExtras::payment_items>("paymentItems"), text<&ReceiptExtras::printed_at>("printedAt"),
    text<&ReceiptExtras::terminal_code>("terminalCode"), text<&ReceiptExtras::order_number>("orderNumber"),
    text<&ReceiptExtras::channel>("channel"), text<&ReceiptExtras::discount>("discount"),
    money_list<&ReceiptExtras::discount_items>("discountItems"), text<&ReceiptExtras::loyalty>("loyalty"),
    text<&ReceiptExtras::fee>("fee"), money_list<&ReceiptExtras::charge_items>("chargeItems"),
    text<&ReceiptExtras::city_tax>("cityTax"), text<&ReceiptExtras::payable>("payable"),
    text<&ReceiptExtras::vat_include_amount>("vatIncludeAmount"),
    text<&ReceiptExtras::employee_code>("employeeCode"),
    text<&ReceiptExtras::employee_first_balance>("employeeFirstBalance"),
    text<&ReceiptExtras::employee_last_balance>("employeeLastBalance"),
    flag<&ReceiptExtras::show_buyer>("showBuyer"), flag<&ReceiptExtras::buyer_org>("buyerOrg"),
    flag<&ReceiptExtras::buyer_emphasis>("buyerEmphasis"),
    text<&ReceiptExtras::buyer_register>("buyerRegister"),
    text<&ReceiptExtras::buyer_company>("buyerCompany"), text<&ReceiptExtras::buyer_name>("buyerName"),
    text<&ReceiptExtras::buyer_phone>("buyerPhone"), text<&ReceiptExtras::buyer_address>("buyerAddress"),
    text<&ReceiptExtras::delivery_time_label>("deliveryTimeLabel"),
    text<&ReceiptExtras::delivery_time>("deliveryTime"), text<&ReceiptExtras::order_comment>("orderComment"),
    text<&ReceiptExtras::note>("note"));
// Stops the build when an entry is added or dropped without changing this number. A new member of
// ReceiptExtras needs both its entry above and a new count here.
static_assert(kExtrasFields.N == 44);

// Has three outcomes: a missing or null member is a success without a value, a readable record is
// a success with one, and a record that cannot be read is an error. Callers must test for the
// error before looking at the optional.
template <class T>
std::expected<std::optional<T>, std::string> optional_from_value(const json::Value* member) {
  if (member == nullptr || member->is_null()) return std::optional<T>();
  auto r = T::from_value(*member);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

template <class T>
std::expected<std::optional<T>, std::string> optional_from_text(std::string_view text) {
  // Before "::" the compiler looks up only namespaces and types, so text:: is the namespace in
  // spite of the parameter and the template called text. Trimming serves this comparison alone;
  // deserialize gets the text as it came.
  if (text::trim_chars(text) == "null") return std::optional<T>();
  auto r = T::deserialize(text);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

}  // namespace

json::Result<void> read_money_lines(json::Node n, std::vector<MoneyLine>& out) {
  // Clears the list, so that entries already in `out` do not survive a null.
  if (n.value.is_null()) {
    out.clear();
    return {};
  }
  return json::read(n, out);  // an array of records; anything else is "a sequence" error
}

json::Result<void> read(json::Node n, MoneyLine& out) { return kMoneyLineFields.read(n, out); }
json::Result<void> read(json::Node n, ReceiptConfig& out) { return kConfigFields.read(n, out); }
json::Result<void> read(json::Node n, ReceiptExtras& out) { return kExtrasFields.read(n, out); }

std::expected<std::optional<ReceiptConfig>, std::string> optional_config(std::string_view text) {
  return optional_from_text<ReceiptConfig>(text);
}
std::expected<std::optional<ReceiptConfig>, std::string> optional_config(const json::Value* member) {
  return optional_from_value<ReceiptConfig>(member);
}
std::expected<std::optional<ReceiptExtras>, std::string> optional_extras(std::string_view text) {
  return optional_from_text<ReceiptExtras>(text);
}
std::expected<std::optional<ReceiptExtras>, std::string> optional_extras(const json::Value* member) {
  return optional_from_value<ReceiptExtras>(member);
}

}  // namespace zarvo_core::printers::receipt
