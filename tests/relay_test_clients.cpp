/*
 * Reaches a relay on the loopback address, through RelayClient for decoded messages or a raw
 * socket for HTTP, where HttpGet builds the request and HttpRequest carries it out.
 */
#include "relay_test_clients.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gloam::net::relay_test {

std::unique_ptr<RelayClient> Connect(uint16_t port) {
  std::string error;
  auto client = RelayClient::Connect({"127.0.0.1", port}, std::chrono::seconds(5), error);
  // EXPECT records the failure without stopping the test, so the caller still gets the null
  // client.
  EXPECT_TRUE(client) << error;
  return client;
}

std::optional<Message> NextMessage(RelayClient& client, std::chrono::milliseconds wait) {
  auto text = client.Receive(wait);
  if (!text) return std::nullopt;
  Fault fault;
  std::string why;
  return Decode(*text, fault, why);
}

std::string HttpGet(uint16_t port, const std::string& target) {
  return HttpRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

std::string HttpRequest(uint16_t port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Limits each read by itself; one that times out returns -1 and ends the loop below.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  // Whole once the header has ended and the body it names has come.
  auto whole = [&answer] {
    auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    auto length = answer.find("Content-Length: ");
    if (length == std::string::npos || length > end) return false;
    // Skips the 4-byte blank line and the 16-byte field name: with `end` at 60 and a length of 5,
    // 69 bytes are whole.
    return answer.size() >= end + 4 + std::stoul(answer.substr(length + 16));
  };
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    // Testing before reading avoids waiting out the timeout on a connection left open.
    for (ssize_t n; !whole() && (n = read(fd, buffer, sizeof buffer)) > 0;)
      answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

}  // namespace gloam::net::relay_test
