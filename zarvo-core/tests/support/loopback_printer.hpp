// A receipt printer on 127.0.0.1 for tests: it records every byte it receives, answers the
// real-time status (DLE EOT n) and information (GS I n) requests as a printer does, and can be
// told to misbehave. Each connection is served on its own thread; the fixture stops them all
// when it is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "models/endpoint.hpp"

namespace zarvo_test {

class LoopbackPrinter {
 public:
  // How the printer treats the connections it accepts from now on.
  enum class Behaviour {
    Normal,      // reads everything, answers requests
    Silent,      // reads everything, answers nothing
    Stall,       // accepts and never reads: the sender's buffers fill up
    ResetAfter,  // reads `limit` bytes, then resets the connection (RST)
    CloseAfter,  // reads `limit` bytes, then closes the connection
  };

  LoopbackPrinter();
  ~LoopbackPrinter();
  LoopbackPrinter(const LoopbackPrinter&) = delete;
  LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  zarvo_core::models::Endpoint endpoint() const {
    return zarvo_core::models::Endpoint::socket(host(), port_);
  }

  void set_behaviour(Behaviour b, std::size_t limit = 0);
  // The byte answered to DLE EOT n (2: offline cause, 4: paper sensor); none leaves it unanswered.
  // A ready printer answers 0x12 to both.
  void answer_status(std::uint8_t n, std::optional<std::uint8_t> answer);
  // The raw bytes answered to GS I n (65 firmware, 66 maker, 67 model, 68 serial), header and
  // terminator included; none leaves it unanswered.
  void answer_info(std::uint8_t n, std::optional<std::string> raw);

  // Stops listening: connections are refused until `listen_again`, which reopens the same port.
  void refuse();
  void listen_again();

  // The bytes of every connection that has ended, in the order they ended.
  std::vector<std::string> connections() const;
  // The connections that carried something other than status and information requests: the
  // tickets sent to this printer.
  std::vector<std::string> tickets() const;
  std::size_t accepted() const;
  // Waits until `n` tickets have arrived; false when the deadline passed first.
  bool wait_for_tickets(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_connections(std::size_t n,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Plan {
    Behaviour behaviour = Behaviour::Normal;
    std::size_t limit = 0;
  };

  void open_listener(std::uint16_t port);
  void switch_listener(bool on);
  void accept_loop();
  void serve(int fd, Plan plan);
  std::string answers_for(std::string& pending) const;

  int listener_ = -1;
  int stop_fd_ = -1;  // eventfd, readable once the fixture stops
  int wake_fd_ = -1;  // eventfd that makes the acceptor look at `want_listening_` again
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Plan plan_;
  bool want_listening_ = true;
  std::map<std::uint8_t, std::uint8_t> status_answers_;
  std::map<std::uint8_t, std::string> info_answers_;
  std::vector<std::string> finished_;
  std::size_t accepted_ = 0;
  std::vector<std::thread> sessions_;
};

// A port that accepts no connection: its listen queue is full and nothing takes from it, so a
// connect waits until the caller's time limit.
class UnresponsiveListener {
 public:
  UnresponsiveListener();
  ~UnresponsiveListener();
  UnresponsiveListener(const UnresponsiveListener&) = delete;
  UnresponsiveListener& operator=(const UnresponsiveListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// A loopback port with nothing listening on it: connections are refused.
std::uint16_t closed_port();

}  // namespace zarvo_test
