// The operator's side of the relay: its health and its metrics over plain HTTP, on an
// address of their own (--admin-listen) that players are not given, so that what the
// relay carries is read by the operator's monitoring alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "relay/rooms.h"

namespace gloam::relay {

// Why the players' address refused an HTTP request, each with its status: a page of
// an origin not let in (403), no such page or path (404), a method other than GET and
// HEAD (405), a request that is not one the relay reads (a GET with a body, or not
// HTTP/1.1: 400), a header over its bound (431).
enum class HttpRefusal { Origin, NotFound, Method, BadRequest, TooLarge };
constexpr size_t kHttpRefusals = static_cast<size_t>(HttpRefusal::TooLarge) + 1;
// The reason's word in the metrics, and its status.
const char* HttpRefusalWord(HttpRefusal why);
unsigned HttpRefusalStatus(HttpRefusal why);

// What the relay carries, at one moment.
struct RelayStats {
  size_t roomsOpen = 0;   // rooms, their ended ones (kept for late watchers) included
  size_t roomsEnded = 0;  // rooms whose host's run has ended
  size_t followers = 0;   // followers connected to a room
  size_t connections = 0; // WebSocket connections open
  uint64_t messagesIn = 0, messagesOut = 0;
  uint64_t bytesIn = 0, bytesOut = 0;
  // Error messages sent, by fault, and connections refused at once for their
  // address's share.
  std::array<uint64_t, Rooms::kFaults> refusals{};
  uint64_t connectionsRefused = 0;
  std::array<uint64_t, kHttpRefusals> httpRefusals{};
  size_t heldBytes = 0;  // the visits kept and the messages waiting to be sent
  bool stopping = false;
};

// The stats in Prometheus' text format (version 0.0.4), with their HELP and TYPE.
std::string MetricsText(const RelayStats& stats);

class AdminServer {
 public:
  // Listening on a thread of its own once this returns; nullptr with `error` when the
  // address cannot be had. `stats` is called for each scrape and each health check.
  static std::unique_ptr<AdminServer> Start(const std::string& address, uint16_t port,
                                            std::function<RelayStats()> stats, std::string& error);
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;
  uint16_t Port() const;

  class Impl;

 private:
  explicit AdminServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace gloam::relay
