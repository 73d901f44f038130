/*
 * Converts a station record to and from JSON through one table of fields, and offers two
 * enumeration readers for use without a record. The collection ids are the one member with a
 * reader of their own, because they arrive in more than one shape.
 */
#include "models/printer.hpp"

#include "json/fields.hpp"

namespace zarvo_core::models {

using json::field;
using json::Required;

// Tries the string form, then the list form. `out` is assigned only on success, so a failed read
// leaves its old content.
json::Result<void> one_or_many(json::Node n, std::vector<std::string>& out) {
  const auto& v = n.value;
  if (v.is_string()) {
    if (v.as_string().empty())
      out.clear();
    else
      out = {v.as_string()};
    return {};
  }
  if (v.is_array()) {
    // Collected apart from `out`, so a list that turns out bad halfway changes nothing.
    std::vector<std::string> list;
    for (const auto& e : v.as_array()) {
      if (!e.is_string()) break;
      list.push_back(e.as_string());
    }
    // Equal sizes mean the loop never broke off: ["a", 5] stops with one of two and falls through
    // to the error. An empty list passes as 0 == 0 and clears `out`.
    if (list.size() == v.as_array().size()) {
      out = std::move(list);
      return {};
    }
  }
  return std::unexpected(n.error("data did not match any variant of untagged enum OneOrMany"));
}

namespace {

// The keys from id through active are Required; those from receivesReceipts on are not. A new
// setting added as Required would make stored records without it fail to read.
constexpr auto kFields = json::fields<PrinterConfig>(
    {"PrinterConfig", 11, true}, field<&PrinterConfig::id>("id", Required),
    field<&PrinterConfig::endpoint>("endpoint", Required),
    field<&PrinterConfig::channel_id>("channelId", Required),
    field<&PrinterConfig::channel_name>("channelName", Required),
    field<&PrinterConfig::collection_ids, one_or_many>("collectionIds", Required, "collectionId"),
    field<&PrinterConfig::collection_name>("collectionName", Required),
    field<&PrinterConfig::multiple>("multiple", Required), field<&PrinterConfig::type>("type", Required),
    field<&PrinterConfig::with_price>("withPrice", Required),
    field<&PrinterConfig::with_sound>("withSound", Required),
    field<&PrinterConfig::active>("active", Required),
    field<&PrinterConfig::receives_receipts>("receivesReceipts"),
    field<&PrinterConfig::font_size>("fontSize"), field<&PrinterConfig::language>("language"),
    field<&PrinterConfig::paper_width>("paperWidth"), field<&PrinterConfig::dpi>("dpi"),
    field<&PrinterConfig::codepage>("codepage"), field<&PrinterConfig::codepage_table>("codepageTable"),
    field<&PrinterConfig::raster>("raster"), field<&PrinterConfig::raster_command>("rasterCommand"),
    field<&PrinterConfig::density>("density"), field<&PrinterConfig::ticket_gap>("ticketGap"),
    field<&PrinterConfig::mark_additions>("markAdditions"));

}  // namespace

json::Result<void> read(json::Node n, PrinterConfig& out) { return kFields.read(n, out); }

void PrinterConfig::serialize(json::Writer& w) const { kFields.write(w, *this); }

namespace {
// The lambda is there because json::read is an overloaded name and cannot be passed directly; the
// type of `e` picks the overload. The error comes back as plain text.
template <class E>
std::expected<E, std::string> read_enum_value(const json::Value& value) {
  return json::read_value<E>(value, [](json::Node n, E& e) { return json::read(n, e); });
}
}  // namespace

// Goes by the names in EnumNames: "80" gives PaperWidth::Mm80.
std::expected<PaperWidth, std::string> read_paper_width(const json::Value& value) {
  return read_enum_value<PaperWidth>(value);
}
std::expected<Dpi, std::string> read_dpi(const json::Value& value) { return read_enum_value<Dpi>(value); }

}  // namespace zarvo_core::models
