// The endpoints behind the local interface's routing table: health, a page's log lines, whole
// orders for the print service, and three direct prints (raw bytes, a bitmap, a receipt or
// kitchen ticket) that go straight to one station's printer while the request waits: no spool
// queue, no retry, no printed-orders record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/pipeline.hpp"
#include "http_config/config.hpp"
#include "logs/targets.hpp"
#include "models/order.hpp"
#include "printers/receipt/data.hpp"

namespace zarvo_core::service {
class PrintService;
}

namespace zarvo_core::http {

inline constexpr std::string_view kClientTarget = logs::targets::kClient;

struct ClientLog {
  std::string level;
  std::string message;
};

struct RawPrint {
  std::string data;  // Base64 of the printer bytes
  std::string station;
};

struct ImagePrint {
  std::string data;  // Base64 of a 1-bit bitmap, rows of ceil(width / 8) bytes
  std::uint32_t width = 0;
  bool cut = true;
  std::optional<std::string> station;
};

struct ReceiptPrint {
  models::Order order;
  std::optional<std::string> station;
  std::optional<printers::receipt::ReceiptConfig> config;  // none: a kitchen ticket
  std::optional<printers::receipt::ReceiptExtras> extras;
};

std::expected<ClientLog, std::string> read_client_log(std::string_view body);
std::expected<RawPrint, std::string> read_raw_print(std::string_view body);
std::expected<ImagePrint, std::string> read_image_print(std::string_view body);
std::expected<ReceiptPrint, std::string> read_receipt_print(std::string_view body);

// The direct prints; the error is the text the page gets.
std::expected<void, std::string> decode_and_send(const RawPrint& request, service::PrintService& service);
// The station's name and the number of rows printed.
std::expected<std::pair<std::string, std::size_t>, std::string> print_image(const ImagePrint& request,
                                                                            service::PrintService& service);
// The station's name.
std::expected<std::string, std::string> print_receipt(const ReceiptPrint& request,
                                                      service::PrintService& service);

// The answers of the routing table's endpoints.
Answer health(service::PrintService& service);
Answer post_log(std::string_view body);
Answer post_order(std::string_view body, service::PrintService& service);
Answer post_raw(std::string_view body, const HttpConfig& config, service::PrintService& service);
Answer post_image(std::string_view body, service::PrintService& service);
Answer post_receipt(std::string_view body, service::PrintService& service);

}  // namespace zarvo_core::http
