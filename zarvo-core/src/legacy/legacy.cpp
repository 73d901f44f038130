/*
 * Imports the printers of an older agent's Properties.xml as station settings. import_printers
 * reads the file and hands its text to parse_printers, which parses it, checks it a second time by
 * stricter rules, collects the Config elements as LegacyPrinter records and maps those that name a
 * printer to PrinterConfig. The inner readers return plain message strings, which reader_error
 * turns into a PrintError. The first error ends the import, and the caller's configuration is
 * assigned only after everything has been read.
 */
#include "legacy/legacy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <pugixml.hpp>
#include <system_error>

#include "base/fsutil.hpp"
#include "base/text.hpp"
#include "config/text.hpp"
#include "json/value.hpp"

namespace zarvo_core::legacy {
namespace {

using config::trim_white_space;

constexpr std::string_view kFileName = "Properties.xml";

// Uses the fixed file name because parse_printers is given text, not a path.
PrintError reader_error(std::string_view message) {
  return PrintError::config(fmt::format("cannot read {}: {}", kFileName, message));
}

std::string duplicate(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

// The element's own text: every text and CDATA child, in order (pugixml's child_value gives only
// the first, which would cut "a<!--x-->b" short).
std::string text_of(const pugi::xml_node& node) {
  std::string out;
  // Looks at direct children only, so text inside a nested element is left out.
  for (auto child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  return out;
}

// The match is exact and case-sensitive once trimmed, so "True" and an empty element are errors.
// The message quotes the text untrimmed: yes gives `invalid type: string "yes", expected a
// boolean`.
std::expected<bool, std::string> read_bool(std::string_view text) {
  const auto trimmed = text::trim_chars(text);
  if (trimmed == "true" || trimmed == "1") return true;
  if (trimmed == "false" || trimmed == "0") return false;
  return std::unexpected(
      fmt::format("invalid type: {}, expected a boolean", json::describe(json::Value(text))));
}

// Fills one record from a Config element through two tables that pair an element name with the
// member it sets. Elements may come in any order, and one that is absent leaves its member as
// LegacyPrinter initialises it.
std::expected<LegacyPrinter, std::string> read_printer(const pugi::xml_node& config) {
  LegacyPrinter p;
  struct Text {
    std::string_view name;
    std::string LegacyPrinter::*out;
  };
  struct Flag {
    std::string_view name;
    bool LegacyPrinter::*out;
  };
  static constexpr std::array<Text, 10> texts{{
      {"Id", &LegacyPrinter::id},
      {"Printer", &LegacyPrinter::printer},
      {"ChannelId", &LegacyPrinter::channel_id},
      {"ChannelName", &LegacyPrinter::channel_name},
      {"CollectionId", &LegacyPrinter::collection_id},
      {"CollectionName", &LegacyPrinter::collection_name},
      {"Type", &LegacyPrinter::type},
      {"FontSize", &LegacyPrinter::font_size},
      {"Language", &LegacyPrinter::language},
      {"PrinterWidth", &LegacyPrinter::printer_width},
  }};
  static constexpr std::array<Flag, 4> flags{{
      {"Multiple", &LegacyPrinter::multiple},
      {"WithPrice", &LegacyPrinter::with_price},
      {"WithSound", &LegacyPrinter::with_sound},
      {"Active", &LegacyPrinter::active},
  }};
  // Views into the pugixml document, valid while it lives. Unknown elements are skipped before
  // this check, so those may repeat.
  std::vector<std::string_view> seen;
  for (auto child : config.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    auto text = std::ranges::find(texts, name, &Text::name);
    auto flag = std::ranges::find(flags, name, &Flag::name);
    if (text == texts.end() && flag == flags.end()) continue;  // an element of another version: ignored
    if (std::ranges::find(seen, name) != seen.end()) return std::unexpected(duplicate(name));
    seen.push_back(name);
    if (text != texts.end()) {
      // Stored as written; into_config trims the fields where outer white space must not count.
      p.*(text->out) = text_of(child);
    } else {
      auto b = read_bool(text_of(child));
      // One unreadable flag fails the whole document, not just this printer.
      if (!b) return std::unexpected(b.error());
      p.*(flag->out) = *b;
    }
  }
  return p;
}

// The Config elements of the document, with the older agent's structure rules: one Printers
// element, and its Config elements in one uninterrupted run.
std::expected<std::vector<LegacyPrinter>, std::string> read_document(const pugi::xml_node& root) {
  // The name of the root element is not checked. Without a Printers element the result is an empty
  // list, not an error.
  std::vector<LegacyPrinter> printers;
  bool have_printers = false;
  for (auto list : root.children()) {
    if (list.type() != pugi::node_element || std::string_view(list.name()) != "Printers") continue;
    if (have_printers) return std::unexpected(duplicate("Printers"));
    have_printers = true;
    bool run_started = false;
    bool interrupted = false;
    for (auto child : list.children()) {
      // Comments and text between Config elements do not break the run; other elements do.
      if (child.type() != pugi::node_element) continue;
      if (std::string_view(child.name()) != "Config") {
        // Set only once a Config has been seen: Other, Config, Config is accepted, while Config,
        // Other, Config is refused at the last one.
        interrupted = run_started;
        continue;
      }
      if (interrupted) return std::unexpected(duplicate("Config"));
      run_started = true;
      auto p = read_printer(child);
      if (!p) return std::unexpected(p.error());
      printers.push_back(std::move(*p));
    }
  }
  return printers;
}

// The character range of XML 1.0. The gaps leave out the surrogates D800 to DFFF as well as FFFE
// and FFFF.
bool xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The text between "&" and ";": a character reference to a character XML allows, or a name.
bool valid_reference(std::string_view body) {
  if (body.starts_with("#")) {
    // XML takes only a lower-case x here; "#X41" is read as decimal and fails at the X.
    const bool hex = body.starts_with("#x");
    const auto digits = body.substr(hex ? 2 : 1);
    // Eight hex digits reach at most 0xFFFFFFFF, so the sum below cannot overflow 32 bits.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t c = 0;
    for (char d : digits) {
      int v = d >= '0' && d <= '9'          ? d - '0'
              : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
              : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                            : -1;
      if (v < 0) return false;
      c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
    }
    return xml_char(c);
  }
  // Bytes from 0x80 up count as name characters, so a UTF-8 name passes without being decoded. The
  // name need not be a known entity.
  auto name_start = [](unsigned char ch) { return std::isalpha(ch) || ch == '_' || ch == ':' || ch >= 0x80; };
  if (body.empty() || !name_start(static_cast<unsigned char>(body.front()))) return false;
  return std::ranges::all_of(
      body, [&](unsigned char ch) { return name_start(ch) || std::isdigit(ch) || ch == '.' || ch == '-'; });
}

// The first malformed reference in raw (undecoded) text ("a & b", "&#0x41;", "&#0;"), with where
// it starts.
struct BadReference {
  std::string text;
  // Byte offset of the "&" within the text that was searched.
  std::size_t at;
};
std::optional<BadReference> bad_reference(std::string_view raw) {
  for (auto at = raw.find('&'); at != std::string_view::npos; at = raw.find('&', at + 1)) {
    // Stopping at the next "&" or "<" keeps a bare "&" from borrowing the semicolon of a later
    // reference: in "&a&b;" the first one is reported as "&a".
    const auto end = raw.find_first_of(";&<", at + 1);
    if (end != std::string_view::npos && raw[end] == ';' && valid_reference(raw.substr(at + 1, end - at - 1)))
      continue;
    // Without a terminator the rest of the text is quoted, so "a & b" reports "& b"; a closing
    // semicolon is included, as in "&#0;". The next line caps the quote at 16 bytes.
    const auto length =
        end == std::string_view::npos ? raw.size() - at : end - at + (raw[end] == ';' ? 1 : 0);
    return BadReference{std::string(raw.substr(at, std::min<std::size_t>(length, 16))), at};
  }
  return std::nullopt;
}

// pugixml lets some malformed documents through (bad references, which it keeps literally or
// truncates at &#0;, repeated attributes, characters XML forbids, content around the document
// element); the older agent's reader refused them, and so do we.
// Named references other than the five predefined ones are kept as they are written.
std::string at_offset(std::string_view text, std::string_view message, std::ptrdiff_t offset) {
  // pugixml gives -1 for a node whose offset it does not know; that is clamped to the start of the
  // text.
  const auto at = json::position_of(text, static_cast<std::uint32_t>(std::max<std::ptrdiff_t>(offset, 0)));
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

// A character XML 1.0 does not allow anywhere (C0 controls but tab, LF and CR; U+FFFE, U+FFFF),
// or a broken UTF-8 sequence.
std::optional<std::string> invalid_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Char c = text::decode_at(text, i);
    const auto start = static_cast<std::ptrdiff_t>(i);
    if (!c.valid) return at_offset(text, "invalid UTF-8", start);
    if (!xml_char(static_cast<std::uint32_t>(c.value)))
      return at_offset(text, fmt::format("invalid character U+{:04X}", static_cast<std::uint32_t>(c.value)),
                       start);
    i += c.length;
  }
  return std::nullopt;
}

// Returns the first problem found, or nullopt. Characters are checked first, on the raw bytes;
// then the text is parsed again with escapes left undecoded, because after decoding a bad
// reference can no longer be told from ordinary text.
std::optional<std::string> well_formedness_error(std::string_view text) {
  if (auto bad = invalid_character(text)) return bad;
  pugi::xml_document raw;
  if (!raw.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_escapes,
                       pugi::encoding_utf8))
    return std::nullopt;  // the decoding parse reports it
  // pugixml calls for_each on the nodes in document order until it returns false. The text must be
  // set before the walk, since fail works out line and column from it.
  struct Checker : pugi::xml_tree_walker {
    std::string_view text;
    std::optional<std::string> error;
    bool seen_root = false;
    // `within` moves the position into the node's text. Attribute problems leave it at 0 and are
    // reported at their element.
    void fail(const pugi::xml_node& node, std::string_view message, std::size_t within = 0) {
      error = at_offset(text, message, node.offset_debug() + static_cast<std::ptrdiff_t>(within));
    }
    bool for_each(pugi::xml_node& node) override {
      // CDATA has its own node type and is not checked here, as "&" is plain text inside it.
      if (node.type() == pugi::node_pcdata) {
        const std::string_view value = node.value();
        if (auto bad = bad_reference(value))
          fail(node, fmt::format("invalid reference `{}`", bad->text), bad->at);
        else if (auto end = value.find("]]>"); end != std::string_view::npos)
          fail(node, "`]]>` in text", end);
      } else if (node.type() == pugi::node_element) {
        // The walk starts at the document, so depth 0 means its direct children; `<a/><b/>` fails
        // at b.
        if (depth() == 0) {
          if (seen_root) {
            fail(node, "a second document element");
            return false;
          }
          seen_root = true;
        }
        std::vector<std::string_view> names;
        for (auto attr : node.attributes()) {
          if (std::ranges::find(names, std::string_view(attr.name())) != names.end()) {
            fail(node, fmt::format("duplicate attribute `{}`", attr.name()));
            break;
          }
          names.emplace_back(attr.name());
          if (auto bad = bad_reference(attr.value())) {
            fail(node, fmt::format("invalid reference `{}`", bad->text));
            break;
          }
          if (std::string_view(attr.value()).find('<') != std::string_view::npos) {
            fail(node, fmt::format("`<` in the value of attribute `{}`", attr.name()));
            break;
          }
        }
      }
      // Stops the walk at the first error, so a later one cannot overwrite it.
      return !error;
    }
  } checker;
  checker.text = text;
  raw.traverse(checker);
  return checker.error;
}

// The station id: the printer's own Id unless blank or taken, else "legacy-{n}", made unique
// against explicit Ids taken earlier ("legacy-{n}-2", "-3" ...), because two stations with one id
// would keep the agent from starting.
std::string choose_id(const LegacyPrinter& p, std::size_t number, std::vector<std::string>& taken) {
  // Ids are compared exactly, case included.
  auto is_taken = [&](const std::string& id) { return std::ranges::find(taken, id) != taken.end(); };
  std::string id(trim_white_space(p.id));
  // With "A" on stations 1 and 2, the second becomes "legacy-2"; if an earlier station already
  // took that id, it becomes "legacy-2-2".
  if (id.empty() || is_taken(id)) {
    const std::string base = fmt::format("legacy-{}", number);
    id = base;
    for (unsigned suffix = 2; is_taken(id); ++suffix) id = fmt::format("{}-{}", base, suffix);
  }
  // Generated ids are recorded too, so a later explicit Id equal to one of them counts as taken.
  taken.push_back(id);
  return id;
}

}  // namespace

// Maps the old text values to the current types. Words are matched exactly after trimming, and an
// unknown or empty one falls back instead of failing: Receipt, normal font, Mongolian, 80 mm. The
// channel and collection names keep their white space, being copied as they are.
models::PrinterConfig LegacyPrinter::into_config(const LegacyPrinter& p, std::string id) {
  using namespace models;
  PrinterConfig c;
  c.id = std::move(id);
  c.endpoint = Endpoint::spooler(std::string(trim_white_space(p.printer)));
  c.channel_id = std::string(trim_white_space(p.channel_id));
  c.channel_name = p.channel_name;
  if (auto collection = trim_white_space(p.collection_id); !collection.empty())
    c.collection_ids = {std::string(collection)};
  c.collection_name = p.collection_name;
  c.multiple = p.multiple;
  const auto type = trim_white_space(p.type);
  c.type = type == "LabelWithCode" ? PrinterType::LabelWithCode
           : type == "Normal"      ? PrinterType::Normal
           : type == "Label"       ? PrinterType::Label
                                   : PrinterType::Receipt;
  c.with_price = p.with_price;
  c.with_sound = p.with_sound;
  c.active = p.active;
  c.receives_receipts = false;
  c.font_size = trim_white_space(p.font_size) == "Large" ? FontSize::Large : FontSize::Normal;
  c.language = trim_white_space(p.language) == "English" ? ReceiptLabelLanguage::English
                                                         : ReceiptLabelLanguage::Mongolian;
  c.paper_width = trim_white_space(p.printer_width) == "58" ? PaperWidth::Mm58 : PaperWidth::Mm80;
  // None of the elements read_printer knows supplies the settings from here on, so they get fixed
  // values.
  c.dpi = Dpi::D203;
  c.codepage = Codepage::Mongolian;
  c.codepage_table.reset();
  c.raster = false;
  c.raster_command = RasterCommand::GsV0;
  c.density = Density::Printer;
  c.ticket_gap = TicketGap::Normal;
  c.mark_additions = false;
  return c;
}

std::span<const std::filesystem::path> candidate_dirs() { return {}; }

std::optional<std::filesystem::path> find_properties() { return find_properties(candidate_dirs()); }

// The first directory that holds the file wins, so the order of dirs is the order of preference.
std::optional<std::filesystem::path> find_properties(std::span<const std::filesystem::path> dirs) {
  for (const auto& dir : dirs) {
    auto path = dir / kFileName;
    // With an error code, a directory that cannot be examined counts as not having the file
    // instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

std::expected<std::vector<models::PrinterConfig>, PrintError> parse_printers(std::string_view text) {
  // Removed before parsing, so reported positions count from the first character after the mark.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.starts_with(bom)) text.remove_prefix(bom.size());

  // pugixml expands only the predefined entities and character references; it never loads
  // external entities or expands those a DTD declares.
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    const auto at =
        json::position_of(text, static_cast<std::uint32_t>(std::max<std::ptrdiff_t>(parsed.offset, 0)));
    return std::unexpected(
        reader_error(fmt::format("{} at line {} column {}", parsed.description(), at.line, at.column)));
  }
  // Must come before the records are read, as pugixml accepts documents this check refuses. It
  // follows the first parse, which reports the syntax errors the check passes over.
  if (auto error = well_formedness_error(text)) return std::unexpected(reader_error(*error));
  auto printers = read_document(doc.document_element());
  if (!printers) return std::unexpected(reader_error(printers.error()));

  std::vector<models::PrinterConfig> stations;
  std::vector<std::string> taken;
  std::size_t number = 0;
  for (const auto& p : *printers) {
    // An entry without a printer is dropped before counting and uses up no number. One with its
    // own Id does use one: Ids "A" and blank give "A" and "legacy-2".
    if (trim_white_space(p.printer).empty()) continue;
    ++number;
    stations.push_back(p.into_config(choose_id(p, number, taken)));
  }
  return stations;
}

std::expected<std::size_t, PrintError> import_printers(config::AppConfig& config,
                                                       const std::filesystem::path& path) {
  // Existing stations are never merged or replaced; the file is not even opened. A result of 0 can
  // also mean that the file named no printer.
  if (!config.printers.empty()) return 0;
  auto bytes = fsutil::read_all(path);
  if (!bytes)
    return std::unexpected(
        PrintError::config(fmt::format("cannot read {}: {}", path.string(), bytes.error().message)));
  // Checked here so that the message names the real path; parse_printers would report the same
  // bytes under the fixed file name.
  if (!text::valid_utf8(*bytes))
    return std::unexpected(
        PrintError::config(fmt::format("cannot read {}: stream did not contain valid UTF-8", path.string())));
  auto stations = parse_printers(*bytes);
  if (!stations) return std::unexpected(stations.error());
  config.printers = std::move(*stations);
  return config.printers.size();
}

}  // namespace zarvo_core::legacy
