/*
 * Turns a request body into a typed record, acts on it through the print service and packs the
 * outcome into a status and a JSON text. The direct prints share one path: a reader checks the
 * body against its field table, a helper picks the station, makes the bytes and hands them to
 * `deliver_now`, and the `post_` function maps the value or error text to an answer. Whole orders
 * skip the field tables and go to the service's `submit`. Nothing is kept here between calls.
 */
#include "http/endpoints.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "escpos/raster.hpp"
#include "json/fields.hpp"
#include "logs/log.hpp"
#include "printers/receipt.hpp"
#include "printers/route.hpp"
#include "service/service.hpp"
#include "transport/transport.hpp"

namespace zarvo_core::http {

namespace {

using json::field;
using json::Required;

// Longer messages are cut at this length and still logged, not refused.
constexpr std::size_t kLogMessageChars = 2000;
// Bounds what a rejected receipt adds to the log, since a body may be as long as `kMaxBody`.
constexpr std::size_t kRejectedBodyChars = 1200;

// Request bodies are objects; the array form of a record is not accepted from a page.
constexpr json::StructShape object_only(std::string_view name) {
  return {.name = name, .min_positional = 0, .positional = false};
}

// Only the message is marked as required; an entry whose level stays empty is logged as Info by
// `post_log`.
constexpr auto kClientLogFields =
    json::fields<ClientLog>(object_only("ClientLog"), field<&ClientLog::level>("level"),
                            field<&ClientLog::message>("message", Required));
// The station is required here, so raw bytes never fall back to a default printer.
constexpr auto kRawPrintFields =
    json::fields<RawPrint>(object_only("RawPrint"), field<&RawPrint::data>("data", Required),
                           field<&RawPrint::station>("station", Required));
// Without `cut` the record keeps its initial true, and without `station` the default station
// prints.
constexpr auto kImagePrintFields =
    json::fields<ImagePrint>(object_only("ImagePrint"), field<&ImagePrint::data>("data", Required),
                             field<&ImagePrint::width>("width", Required), field<&ImagePrint::cut>("cut"),
                             field<&ImagePrint::station>("station"));
// `config` selects the kind of print: with it a receipt, without it a kitchen ticket, for which
// `extras` is not used.
constexpr auto kReceiptPrintFields = json::fields<ReceiptPrint>(
    object_only("ReceiptPrint"), field<&ReceiptPrint::order>("order", Required),
    field<&ReceiptPrint::station>("station"), field<&ReceiptPrint::config>("config"),
    field<&ReceiptPrint::extras>("extras"));

// `T` is deduced from the field table, so the record returned is the one the table describes.
template <class T, class... F>
std::expected<T, std::string> read_record(std::string_view body, const json::Fields<T, F...>& fields) {
  return json::read_text<T>(body, [&](json::Node n, T& out) { return fields.read(n, out); });
}

// A station the request names, by id or by display name, active or not.
std::expected<models::PrinterConfig, std::string> named_station(const service::PrintService& service,
                                                                std::string_view name) {
  // Id and name are compared in the same pass, so list order decides: if the first station is
  // named "bar" and the second has the id "bar", "bar" means the first.
  for (const auto& station : service.printers())
    if (station.id == name || station.collection_name == name) return station.clone();
  return std::unexpected(fmt::format("no station called `{}`", name));
}

// Only an absent name selects the default station. A name that matches nothing is an error, so a
// misspelt station does not print somewhere else.
std::expected<models::PrinterConfig, std::string> chosen_station(const service::PrintService& service,
                                                                 const std::optional<std::string>& name) {
  if (name) return named_station(service, *name);
  auto station = printers::default_station(service.printers());
  if (!station) return std::unexpected(std::string("no active station configured"));
  return std::move(*station);
}

// Straight to the printer with the service's own way of opening transports.
std::expected<void, std::string> deliver_now(service::PrintService& service,
                                             const models::PrinterConfig& station,
                                             const transport::DeliveryContext& context,
                                             std::span<const std::uint8_t> bytes) {
  // The service's typed error is reduced to its text here; callers can no longer tell an
  // unreachable printer from another failure.
  auto sent = service.deliver_now(station, context, bytes);
  if (!sent) return std::unexpected(sent.error().message());
  return {};
}

// Absent values leave their keys out: 120 rows on "Bar" give
// {"queued":1,"rows":120,"station":"Bar"}, and two absent values give {"queued":1}. The count is
// fixed at 1 because a direct print is one job.
std::string accepted_direct(std::optional<std::size_t> rows, std::optional<std::string_view> station) {
  json::Writer w;
  w.begin_object().key("queued").uinteger(1);
  if (rows) w.key("rows").uinteger(*rows);
  if (station) w.field("station", *station);
  w.end_object();
  return w.take();
}

}  // namespace

std::expected<ClientLog, std::string> read_client_log(std::string_view body) {
  return read_record(body, kClientLogFields);
}

std::expected<RawPrint, std::string> read_raw_print(std::string_view body) {
  return read_record(body, kRawPrintFields);
}

std::expected<ImagePrint, std::string> read_image_print(std::string_view body) {
  return read_record(body, kImagePrintFields);
}

std::expected<ReceiptPrint, std::string> read_receipt_print(std::string_view body) {
  return read_record(body, kReceiptPrintFields);
}

// The data is checked before the station, so when both are wrong the page hears about the data.
std::expected<void, std::string> decode_and_send(const RawPrint& request, service::PrintService& service) {
  auto bytes = base64::decode(text::trim_white_space(request.data));
  if (!bytes) return std::unexpected("data is not valid base64: " + bytes.error());
  // Refused before a station is looked up, so an empty job never reaches `deliver_now`.
  if (bytes->empty()) return std::unexpected(std::string("no data to print"));
  auto station = named_station(service, request.station);
  if (!station) return std::unexpected(station.error());
  return deliver_now(service, *station, {"raw", "http-raw", "", station->id}, *bytes);
}

// The station has to be chosen before the bitmap is rendered, because its raster command decides
// which form the bytes take.
std::expected<std::pair<std::string, std::size_t>, std::string> print_image(const ImagePrint& request,
                                                                            service::PrintService& service) {
  auto station = chosen_station(service, request.station);
  if (!station) return std::unexpected(station.error());
  auto rendered =
      escpos::raster::bitmap_to_escpos(request.data, request.width, request.cut,
                                       station->raster_command == escpos::raster::RasterCommand::EscStar);
  if (!rendered) return std::unexpected(rendered.error());
  if (auto sent = deliver_now(service, *station, {"image", "http-image", "", station->id}, rendered->first);
      !sent)
    return std::unexpected(sent.error());
  // The page gets the display name, while the delivery context above carries the station's id.
  return std::pair{station->collection_name, rendered->second};
}

std::expected<std::string, std::string> print_receipt(const ReceiptPrint& request,
                                                      service::PrintService& service) {
  auto station = chosen_station(service, request.station);
  if (!station) return std::unexpected(station.error());
  const models::Order& order = request.order;
  std::vector<std::uint8_t> bytes;
  // Both branches only fill `bytes`; delivery and its error handling below are shared.
  if (request.config) {
    auto rendered = printers::receipt::render(order, *request.config,
                                              request.extras.value_or(printers::receipt::ReceiptExtras{}),
                                              station->dpi, station->raster_command);
    if (!rendered) return std::unexpected(rendered.error());
    bytes = std::move(*rendered);
  } else {
    // The pause holds back kitchen tickets only; a receipt still prints. The station was resolved
    // earlier, so an unknown station is reported before the pause.
    if (service.kitchen_paused()) return std::unexpected(std::string("kitchen printing is paused"));
    // Every item, whatever the station's categories: the page chose what this ticket holds.
    bytes = printers::render_for_station(order, *station, order.items).bytes;
  }
  // For an order with the id "42" the second value is "http-42", whichever kind of ticket it is.
  const transport::DeliveryContext context{request.config ? "receipt" : "kitchen", "http-" + order.id,
                                           models::Order::display_number(order), station->id};
  if (auto sent = deliver_now(service, *station, context, bytes); !sent) return std::unexpected(sent.error());
  return station->collection_name;
}

// "ok" is a constant: it shows that the interface answers, not that a printer can be reached.
// Inactive stations are listed too, marked by "active".
Answer health(service::PrintService& service) {
  json::Writer w;
  w.begin_object()
      .field("ok", true)
      .key("queueDepth")
      .uinteger(service.queue_depth())
      .key("stations")
      .begin_array();
  for (const auto& s : service.printers())
    w.begin_object()
        .field("id", s.id)
        .field("name", s.collection_name)
        .field("active", s.active)
        .field("categories", s.collection_ids)
        .end_object();
  w.end_array().end_object();
  return {200, w.take()};
}

Answer post_log(std::string_view body) {
  auto entry = read_client_log(body);
  if (!entry) return {400, json_error("invalid log entry: " + entry.error())};
  // The comparison is exact: "ERROR", "warning" or an empty level all end up as Info.
  const auto level = entry->level == "error"  ? logs::Level::Error
                     : entry->level == "warn" ? logs::Level::Warn
                                              : logs::Level::Info;
  logs::log(level, kClientTarget, text::prefix(entry->message, kLogMessageChars));
  return {204, {}};
}

// The status separates the two failures: 400 for a body that is not an order, 500 when the service
// could not take a valid one. On success the count is the service's number of tickets, so two
// tickets for order "42" give {"queued":2,"orderId":"42"}.
Answer post_order(std::string_view body, service::PrintService& service) {
  auto order = models::Order::deserialize(body);
  if (!order) return {400, json_error("invalid order: " + order.error())};
  auto queued = service.submit(*order);
  if (!queued) return {500, json_error(queued.error().message())};
  logs::info(kTarget, "order accepted over http", {{"order", order->id}, {"queued", queued->tickets}});
  json::Writer w;
  w.begin_object().key("queued").uinteger(queued->tickets).field("orderId", order->id).end_object();
  return {202, w.take()};
}

Answer post_raw(std::string_view body, const HttpConfig& config, service::PrintService& service) {
  // Checked before the body is parsed, so with raw printing off even a malformed request gets 403.
  // That status also makes `handle_request` leave out the cross-origin headers.
  if (!config.allow_raw) return {403, json_error("raw printing is disabled; enable allowRaw to use it")};
  auto request = read_raw_print(body);
  if (!request) return {400, json_error("invalid request: " + request.error())};
  // A delivery that fails gets 400 just like bad data or an unknown station; only the text tells
  // them apart.
  if (auto sent = decode_and_send(*request, service); !sent) return {400, json_error(sent.error())};
  return {202, accepted_direct(std::nullopt, std::nullopt)};
}

Answer post_image(std::string_view body, service::PrintService& service) {
  auto request = read_image_print(body);
  if (!request) return {400, json_error("invalid image: " + request.error())};
  auto printed = print_image(*request, service);
  if (!printed) return {400, json_error(printed.error())};
  logs::info(kTarget, "image printed over http", {{"station", printed->first}, {"rows", printed->second}});
  // The pair from `print_image` holds the name first and the rows second, the reverse of the
  // argument order here.
  return {202, accepted_direct(printed->second, printed->first)};
}

Answer post_receipt(std::string_view body, service::PrintService& service) {
  auto request = read_receipt_print(body);
  if (!request) {
    // The start of the body is logged beside the error, because the record was never built and no
    // order id is available to name.
    logs::warn(kTarget, "receipt payload rejected",
               {{"error", request.error()}, {"body", text::prefix(body, kRejectedBodyChars)}});
    return {400, json_error("invalid receipt: " + request.error())};
  }
  auto printed = print_receipt(*request, service);
  if (!printed) {
    // From here on the order has been read, so its id identifies the failure in place of the body.
    logs::warn(kTarget, "receipt over http did not print",
               {{"order", request->order.id}, {"error", printed.error()}});
    return {400, json_error(printed.error())};
  }
  logs::info(kTarget, "receipt printed over http", {{"order", request->order.id}, {"station", *printed}});
  return {202, accepted_direct(std::nullopt, *printed)};
}

}  // namespace zarvo_core::http
