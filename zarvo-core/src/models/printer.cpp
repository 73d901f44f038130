/*
 * Converts a station record between JSON and PrinterConfig. Text and parsed values both end in the
 * one read function, which lists each JSON key beside the member it fills and lets
 * json::read_struct do the work. serialize writes the same keys in the same order, so a new
 * setting has to be added to the table in read and to serialize, or it is lost on the next round
 * trip. The small enumeration readers at the end share the same json::read_value path.
 */
#include "models/printer.hpp"

namespace zarvo_core::models {

using json::field;
using json::Required;

// Changes out only on success; after an error it still holds what the caller passed in. An empty
// array is accepted and gives an empty list.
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
    std::vector<std::string> list;
    for (const auto& e : v.as_array()) {
      if (!e.is_string()) break;
      list.push_back(e.as_string());
    }
    // The loop stops at the first element that is not a string, so equal sizes mean that every
    // element was one. ["a", 5] collects one string out of two and falls through to the error
    // instead of yielding a partial list.
    if (list.size() == v.as_array().size()) {
      out = std::move(list);
      return {};
    }
  }
  return std::unexpected(n.error("data did not match any variant of untagged enum OneOrMany"));
}

json::Result<void> read(json::Node n, PrinterConfig& out) {
  // Filled separately from out, so a record that fails halfway cannot leave a half-updated
  // station. It begins with the default initializers of the struct.
  PrinterConfig p;
  const json::Field fields[] = {
      field("id", p.id, Required),
      field("endpoint", p.endpoint, Required),
      field("channelId", p.channel_id, Required),
      field("channelName", p.channel_name, Required),
      json::field_with<one_or_many>("collectionIds", p.collection_ids, Required, "collectionId"),
      field("collectionName", p.collection_name, Required),
      field("multiple", p.multiple, Required),
      field("type", p.type, Required),
      field("withPrice", p.with_price, Required),
      field("withSound", p.with_sound, Required),
      field("active", p.active, Required),
      field("receivesReceipts", p.receives_receipts),
      field("fontSize", p.font_size),
      field("language", p.language),
      field("paperWidth", p.paper_width),
      field("dpi", p.dpi),
      field("codepage", p.codepage),
      field("codepageTable", p.codepage_table),
      field("raster", p.raster),
      field("rasterCommand", p.raster_command),
      field("density", p.density),
      field("ticketGap", p.ticket_gap),
      field("markAdditions", p.mark_additions),
  };
  if (auto r = json::read_struct(n, {"PrinterConfig", 11, true}, fields); !r) return r;
  out = std::move(p);
  return {};
}

std::expected<PrinterConfig, std::string> PrinterConfig::deserialize(std::string_view text) {
  return json::read_text<PrinterConfig>(text, [](json::Node n, PrinterConfig& p) { return read(n, p); });
}

std::expected<PrinterConfig, std::string> PrinterConfig::from_value(const json::Value& value) {
  return json::read_value<PrinterConfig>(value, [](json::Node n, PrinterConfig& p) { return read(n, p); });
}

// The nested endpoint writes its own value, so it has to follow its key directly. Enumerations go
// out as their JSON names, for example "58" for Mm58, a string and not a number.
void PrinterConfig::serialize(json::Writer& w) const {
  auto name = [](auto e) { return json::name_of(e); };
  w.begin_object().field("id", id).key("endpoint");
  endpoint.serialize(w);
  w.field("channelId", channel_id)
      .field("channelName", channel_name)
      .field("collectionIds", collection_ids)
      .field("collectionName", collection_name)
      .field("multiple", multiple)
      .field("type", name(type))
      .field("withPrice", with_price)
      .field("withSound", with_sound)
      .field("active", active)
      .field("receivesReceipts", receives_receipts)
      .field("fontSize", name(font_size))
      .field("language", name(language))
      .field("paperWidth", name(paper_width))
      .field("dpi", name(dpi))
      .field("codepage", name(codepage))
      .key("codepageTable");
  // The key is written even when no table is set, as null. Table 0 is a real value and is written
  // as 0.
  if (codepage_table)
    w.uinteger(*codepage_table);
  else
    w.null();
  w.field("raster", raster)
      .field("rasterCommand", name(raster_command))
      .field("density", name(density))
      .field("ticketGap", name(ticket_gap))
      .field("markAdditions", mark_additions)
      .end_object();
}

namespace {
// The lambda picks the json::read overload for E, so another enumeration needs just a thin named
// wrapper like the two below.
template <class E>
std::expected<E, std::string> read_enum_value(const json::Value& value) {
  return json::read_value<E>(value, [](json::Node n, E& e) { return json::read(n, e); });
}
}  // namespace

std::expected<PaperWidth, std::string> read_paper_width(const json::Value& value) {
  return read_enum_value<PaperWidth>(value);
}
std::expected<Dpi, std::string> read_dpi(const json::Value& value) { return read_enum_value<Dpi>(value); }

}  // namespace zarvo_core::models
