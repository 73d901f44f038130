/*
 * Sends one ticket through the transport it is given and logs the attempt before and after. The
 * shared last-delivery mark is set first, then the bytes go out, and the transport's result is
 * returned unchanged whether it succeeded or failed. The mark is atomic, so another thread can ask
 * for the idle time while a send is running.
 */
#include "base/clock.hpp"
#include "logs/log.hpp"
#include "transport/transport.hpp"

namespace zarvo_core::transport {
namespace {

using logs::targets::kTicket;

// The accepted_by text says who holds the ticket after a successful send; that is not yet proof
// that it was printed.
struct Via {
  std::string_view via;
  std::string_view accepted_by;
};

Via via_of(const models::Endpoint& endpoint) {
  if (endpoint.get_if<models::Endpoint::Spooler>()) return {endpoint.kind_name(), "os spooler"};
  if (endpoint.get_if<models::Endpoint::Socket>()) return {endpoint.kind_name(), "printer buffer"};
  return {endpoint.kind_name(), "device print service"};
}

}  // namespace

void LastDelivery::mark(clock::Clock& clock) { ms_.store(clock.now_ms(), std::memory_order_relaxed); }

// A stored zero stands for no delivery yet and gives no value, which a caller must keep apart from
// an idle time of zero.
std::optional<std::chrono::milliseconds> LastDelivery::idle_for(clock::Clock& clock) const {
  const std::uint64_t last = ms_.load(std::memory_order_relaxed);
  if (last == 0) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(clock::elapsed_ms(last, clock.now_ms())));
}

std::expected<void, PrintError> deliver(Transport& transport, const models::Endpoint& endpoint,
                                        const DeliveryContext& context, Bytes bytes, LastDelivery& last,
                                        clock::Clock& clock) {
  // Marked before the send, so failed attempts count too and the idle time runs from the start of
  // the attempt.
  last.mark(clock);
  const std::string printer = transport.target();
  const Via via = via_of(endpoint);
  logs::info(kTicket, "ticket sending",
             {{"kind", context.kind},
              {"job", context.job},
              {"order", context.order},
              {"station", context.station},
              {"via", via.via},
              {"printer", printer},
              {"bytes", bytes.size()}});

  // Measured on the steady clock, so setting the wall clock during a send does not distort
  // took_ms.
  const auto started = clock.steady_now();
  auto result = transport.send(bytes);
  const auto took_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started).count();

  if (!result) {
    logs::warn(kTicket, "ticket send failed",
               {{"kind", context.kind},
                {"job", context.job},
                {"order", context.order},
                {"station", context.station},
                {"printer", printer},
                {"took_ms", took_ms},
                {"retryable", result.error().retryable()},
                {"error", result.error().message()}});
  } else {
    logs::info(kTicket, "ticket accepted",
               {{"kind", context.kind},
                {"job", context.job},
                {"order", context.order},
                {"station", context.station},
                {"printer", printer},
                {"took_ms", took_ms},
                {"accepted_by", via.accepted_by}});
  }
  return result;
}

}  // namespace zarvo_core::transport
