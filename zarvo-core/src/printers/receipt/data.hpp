// What the point-of-sale page sends with a customer receipt: the layout options (ReceiptConfig)
// and the data printed on it (ReceiptExtras). Pages send these loosely typed (numbers as strings,
// flags as numbers, nulls anywhere), so every field is read leniently: a value of the wrong kind
// gives a converted or empty value instead of failing the whole receipt. Only the JSON itself,
// the records' shape and the money lists can fail.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace zarvo_core::printers::receipt {

// Lenient field readers. They never fail on a value of the wrong kind (the Result only carries
// the reader interface): null, booleans, numbers, strings, arrays and objects all convert.
//   flag:  a number other than 0, or exactly "1" / "true"; everything else is false
//   text:  a string as it is; everything else is empty (a number is not turned into text)
//   u32:   an integer written without fraction or exponent in 0..4294967295, or a string of an
//          optional "+" and digits in that range; everything else is 0
//   f32:   a number rounded to the nearest float, or a string in decimal notation (or inf,
//          infinity, nan in any case, with an optional sign); everything else is 0
json::Result<void> lenient_bool(json::Node n, bool& out);
json::Result<void> lenient(json::Node n, std::string& out);
json::Result<void> lenient(json::Node n, std::uint32_t& out);
json::Result<void> lenient(json::Node n, float& out);

// The conversions on their own.
bool to_flag(const json::Value& v);
std::string to_text(const json::Value& v);
std::uint32_t to_u32(const json::Value& v);
float to_f32(const json::Value& v);
// A whole string in the decimal grammar above, as the nearest float or double; none otherwise.
std::optional<float> parse_f32(std::string_view s);
std::optional<double> parse_f64(std::string_view s);

// One named amount of a payment, discount or charge list; both texts are display text.
struct MoneyLine {
  std::string name;
  std::string amount;
  friend bool operator==(const MoneyLine&, const MoneyLine&) = default;
};

struct ReceiptConfig : json::Record<ReceiptConfig> {
  std::uint32_t size = 80;  // exactly 58 selects 58 mm paper, anything else 80 mm
  float font_size = 10.0f;
  bool copy = false;
  bool copy_no_vat = false;
  bool logo = false;
  bool buyer = false;  // kept; the buyer block follows ReceiptExtras::show_buyer
  bool delivery_qr = false;
  bool payment_method = false;
  bool address_phone = true;
  bool staff = true;
  std::string grateful;
  std::string info;

  friend bool operator==(const ReceiptConfig&, const ReceiptConfig&) = default;
};

struct ReceiptExtras : json::Record<ReceiptExtras> {
  std::string logo;  // Base64 of a one-bit bitmap
  std::uint32_t logo_width = 0;
  std::string branch_name;
  std::string register_number;  // "register"
  std::string address;
  std::string phone;
  std::string vat_data;
  std::string vat_bill_id;
  std::string lottery;
  std::string delivery_code;
  bool delivery_cutlery = false;
  std::string cashier;
  std::string total;
  std::string vat_amount;
  std::string paid;
  std::string payment_method;
  std::vector<MoneyLine> payment_items;
  std::string printed_at;
  std::string terminal_code;
  std::string order_number;
  std::string channel;
  std::string discount;
  std::vector<MoneyLine> discount_items;
  std::string loyalty;
  std::string fee;
  std::vector<MoneyLine> charge_items;
  std::string city_tax;
  std::string payable;
  std::string vat_include_amount;
  std::string employee_code;
  std::string employee_first_balance;
  std::string employee_last_balance;
  bool show_buyer = false;
  bool buyer_org = false;
  bool buyer_emphasis = false;
  std::string buyer_register;
  std::string buyer_company;
  std::string buyer_name;
  std::string buyer_phone;
  std::string buyer_address;
  std::string delivery_time_label;
  std::string delivery_time;
  std::string order_comment;
  std::string note;

  friend bool operator==(const ReceiptExtras&, const ReceiptExtras&) = default;
};

// Record readers, for callers that read these as members of a bigger request. The optional form
// (std::optional<ReceiptConfig> through json::read) gives none for null.
json::Result<void> read(json::Node n, MoneyLine& out);
json::Result<void> read(json::Node n, ReceiptConfig& out);
json::Result<void> read(json::Node n, ReceiptExtras& out);
// A money list: null is empty; otherwise an array of money lines.
json::Result<void> read_money_lines(json::Node n, std::vector<MoneyLine>& out);

// The optional members as callers meet them: text that is null (white space around allowed) or
// a record; a member that may be missing (nullptr) or null. None means "not sent".
std::expected<std::optional<ReceiptConfig>, std::string> optional_config(std::string_view text);
std::expected<std::optional<ReceiptConfig>, std::string> optional_config(const json::Value* member);
std::expected<std::optional<ReceiptExtras>, std::string> optional_extras(std::string_view text);
std::expected<std::optional<ReceiptExtras>, std::string> optional_extras(const json::Value* member);

}  // namespace zarvo_core::printers::receipt
