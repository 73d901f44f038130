#include "discovery/discovery.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/channel.hpp"
#include "base/fsutil.hpp"
#include "transport/socket.hpp"

namespace zarvo_core::discovery {
namespace {

// Only used to make the system pick the outgoing interface; a UDP connect sends nothing.
constexpr std::array<std::uint8_t, 4> kRoutableAddress{8, 8, 8, 8};

}  // namespace

std::string Ipv4::text() const {
  return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

std::string SocketAddress::text() const { return fmt::format("{}:{}", ip.text(), port); }

void DiscoveredPrinter::serialize(json::Writer& w) const {
  w.begin_object().field("address", address.text()).key("status");
  status.serialize(w);
  w.key("identity");
  identity.serialize(w);
  w.field("confirmed_escpos", confirmed_escpos).end_object();
}

std::optional<Ipv4> local_ipv4() {
  const fsutil::Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return std::nullopt;
  const int fd = sock.get();
  std::optional<Ipv4> result;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  std::copy(kRoutableAddress.begin(), kRoutableAddress.end(),
            reinterpret_cast<std::uint8_t*>(&remote.sin_addr));
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
    Ipv4 ip;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&local.sin_addr), 4, ip.octets.begin());
    if (ip.octets != std::array<std::uint8_t, 4>{} && ip.octets[0] != 127) result = ip;
  }
  return result;
}

std::vector<SocketAddress> candidates(Ipv4 local, std::uint16_t port) {
  std::vector<SocketAddress> out;
  for (int host = 1; host <= 254; ++host) {
    Ipv4 ip = local;
    ip.octets[3] = static_cast<std::uint8_t>(host);
    if (ip != local) out.push_back({ip, port});
  }
  return out;
}

std::optional<DiscoveredPrinter> probe(const SocketAddress& address, milliseconds connect_timeout) {
  const std::string host = address.ip.text();
  {
    transport::socket::Timeouts quick;
    quick.connect = connect_timeout;
    if (!transport::socket::SocketTransport(host, address.port, quick).connect(std::nullopt))
      return std::nullopt;
  }
  transport::socket::SocketTransport printer(host, address.port);
  DiscoveredPrinter found{address, printer.status().value_or(transport::PrinterStatus{}),
                          printer.identify().value_or(transport::PrinterIdentity{}), false};
  // `online` says nothing: it is true whenever the device merely accepted the connection.
  const auto& id = found.identity;
  found.confirmed_escpos =
      found.status.cover_open || found.status.paper_out || id.firmware || id.maker || id.model || id.serial;
  return found;
}

std::vector<DiscoveredPrinter> scan(std::vector<SocketAddress> addresses, milliseconds connect_timeout,
                                    std::size_t threads) {
  if (addresses.empty()) return {};
  std::mutex mu;
  auto [tx, rx] = channel::make<DiscoveredPrinter>();
  const std::size_t count = std::min(std::max<std::size_t>(threads, 1), addresses.size());
  auto work = [&](const channel::Sender<DiscoveredPrinter>& out) {
    try {
      for (;;) {
        SocketAddress next;
        {
          std::lock_guard lock(mu);
          if (addresses.empty()) return;
          next = addresses.back();
          addresses.pop_back();
        }
        if (auto found = probe(next, connect_timeout)) out.send(std::move(*found));
      }
    } catch (...) {
      // A probe that failed this badly loses its address, not the scan.
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      pool.emplace_back([&work, out = tx] { work(out); });
    } catch (const std::system_error&) {
      break;  // the system has no more threads for us: scan with those that started
    }
  }
  if (pool.empty()) work(tx);
  tx = {};  // the channel closes once every thread has dropped its sender
  std::vector<DiscoveredPrinter> found;
  while (auto item = rx.recv()) found.push_back(std::move(*item));
  for (auto& t : pool) t.join();
  // By the address as text (so 192.168.1.10 comes before 192.168.1.9), then by port.
  std::stable_sort(found.begin(), found.end(), [](const DiscoveredPrinter& a, const DiscoveredPrinter& b) {
    const auto ka = a.address.ip.text(), kb = b.address.ip.text();
    return ka != kb ? ka < kb : a.address.port < b.address.port;
  });
  return found;
}

std::expected<std::vector<DiscoveredPrinter>, PrintError> scan_local(std::uint16_t port,
                                                                     milliseconds connect_timeout) {
  auto local = local_ipv4();
  if (!local) return std::unexpected(PrintError::config("no local IPv4 address found"));
  return scan(candidates(*local, port), connect_timeout, kMaxThreads);
}

std::expected<std::vector<DiscoveredPrinter>, PrintError> quick_scan() {
  return scan_local(kPrinterPort, kQuickConnectTimeout);
}

}  // namespace zarvo_core::discovery
