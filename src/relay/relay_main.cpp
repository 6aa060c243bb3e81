// gloamwick-relay: the rooms of playing together, for a network. One command hosts a
// party: with --page it serves the page too.
#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <cstdio>
#include <iostream>

#include "protocol/relay_address.h"
#include "relay/relay_server.h"
#include "relay/token_signer.h"

// Turns the command line into RelayOptions, starts the relay with them and stays until a signal
// ends it. Parsed values land in local variables first, are checked and converted, and then go
// into the options, so nothing listens before the whole line has been accepted. A bad command line
// ends with status 2, and a key file or an address that fails ends with 5. Complaints and the
// running log go to standard error, while the addresses listened on go to standard output.
int main(int argc, char** argv) {
  using namespace gloam;
  CLI::App app{"gloamwick-relay: the rooms where Gloamwick is played together from two places", "gloamwick-relay"};
  app.set_version_flag("--version", GLOAM_VERSION, "Print the name and version and exit");
  std::string listen = "127.0.0.1:" + std::to_string(net::kDefaultRelayPort);
  std::string page;
  double keepMinutes = 15;
  size_t maxRooms = relay::RelayLimits{}.maxRooms;
  // One thread is the cheapest for as many rooms as it keeps up with; more spread the
  // sockets' work over cores, at the cost of handing each message between threads.
  unsigned threads = 1;
  std::string keyFile;
  relay::RelayOptions defaults;
  // Held in megabytes while the options are parsed, since the flag counts in them: 256 MiB of
  // default bytes shifted right by 20 gives 256, and the shift is undone when the options are
  // filled.
  size_t memoryMegabytes = defaults.memoryBytes >> 20;
  size_t roomsPerAddress = defaults.limits.roomsPerAddress;
  size_t connectionsPerAddress = defaults.connectionsPerAddress;
  std::vector<std::string> allowOrigins;
  std::vector<std::string> trustedProxies;
  std::string adminListen;
  // CLI11 keeps a reference to the variable and writes to it during parse, so each must outlive
  // the parse, and one whose flag is not given keeps its default.
  app.add_option("--listen", listen,
                 "ADDRESS[:PORT] to listen on (default 127.0.0.1:7717, this machine only; 0.0.0.0 or [::] for "
                 "every network; port 0 for any free one)")
      ->type_name("ADDRESS");
  app.add_option("--page", page, "Also serve the web page from DIR over HTTP on the same port")
      ->check(CLI::ExistingDirectory)
      ->type_name("DIR");
  app.add_option("--keep-minutes", keepMinutes,
                 "How long a room's visit is kept after its host's run ended, for late watchers (10 or more)")
      ->check(CLI::Range(10.0, 24 * 60.0))
      ->type_name("MINUTES");
  app.add_option("--max-rooms", maxRooms, "Rooms open at once (default 2000)")
      ->check(CLI::Range(1, 1000000))
      ->type_name("N");
  app.add_option("--key-file", keyFile,
                 "The key the rooms' tokens are signed with, made (for its owner alone) when the file is not "
                 "there; with it, a relay started again gives each room back to its host and each seat to its "
                 "follower (without it, a restart loses the rooms)")
      ->type_name("PATH");
  app.add_option("--threads", threads, "Threads for the sockets (default 1; see docs/network.md)")
      ->check(CLI::Range(1, 64))
      ->type_name("N");
  app.add_option("--memory-limit", memoryMegabytes,
                 "Megabytes the relay holds for its rooms at most: their visits kept and what waits to be sent "
                 "(default 256)")
      ->check(CLI::Range(16, 1 << 20))
      ->type_name("MB");
  app.add_option("--rooms-per-address", roomsPerAddress, "Rooms one address may hold at once (default 16; 0: any)")
      ->check(CLI::Range(0, 1000000))
      ->type_name("N");
  app.add_option("--connections-per-address", connectionsPerAddress,
                 "Connections one address may hold open at once (default 64; 0: any)")
      ->check(CLI::Range(0, 1000000))
      ->type_name("N");
  app.add_option("--allow-origin", allowOrigins,
                 "Let pages of ORIGIN (https://example.org) into the rooms, beside the relay's own page; repeatable")
      ->type_name("ORIGIN");
  app.add_option("--trusted-proxy", trustedProxies,
                 "Take the player's address from X-Forwarded-For on connections from ADDRESS, a reverse proxy "
                 "of this relay's (127.0.0.1), and hold the per-address limits to it; repeatable")
      ->type_name("ADDRESS");
  app.add_option("--admin-listen", adminListen,
                 "ADDRESS:PORT to answer the operator's GET /health and GET /metrics (Prometheus) on; an address "
                 "of their own, never the players' (default: none)")
      ->type_name("ADDRESS");
  app.footer(
      "Exit status: 0 after SIGINT or SIGTERM, 2 for a bad command line, 5 when the address\n"
      "cannot be listened on or the key file cannot be read or made. TLS is for a reverse proxy\n"
      "in front (see docs/network.md).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version too, and exit() prints their text and returns 0. Its
    // various error codes are folded into 2, the one status the footer promises.
    return app.exit(e) == 0 ? 0 : 2;
  }
  relay::RelayOptions options;
  // Port 0 is not a relay's address, but it is a port to listen on.
  bool anyPort = listen.size() >= 2 && listen.compare(listen.size() - 2, 2, ":0") == 0;
  auto address = net::ParseRelayAddress(anyPort ? listen.substr(0, listen.size() - 2) : listen);
  if (!address) {
    std::cerr << "gloamwick-relay: --listen wants ADDRESS[:PORT], not " << listen << "\n";
    return 2;
  }
  // The relay speaks plain WebSocket; TLS is its reverse proxy's (docs/network.md).
  if (listen.rfind("wss://", 0) == 0) {
    std::cerr << "gloamwick-relay: --listen takes no wss://: the relay speaks plain WebSocket, and a reverse proxy "
                 "in front of it holds the certificate\n";
    return 2;
  }
  options.address = address->host;
  options.port = anyPort ? 0 : address->port;
  // Left unset without the flag: the server tests whether the optional holds a value, and an empty
  // path stored in it would count as a page folder.
  if (!page.empty()) options.page = page;
  options.limits.keepSeconds = keepMinutes * 60;
  options.limits.maxRooms = maxRooms;
  options.threads = threads;
  if (!keyFile.empty()) {
    std::string error;
    // Done before the server starts, so a bad key file ends the program without a port having been
    // opened. With no file named, the key stays unset and the server's tokens die with it.
    options.key = relay::LoadOrMakeKey(keyFile, error);
    if (!options.key) {
      std::cerr << "gloamwick-relay: " << error << "\n";
      return 5;
    }
  }
  // Back to bytes: 256 becomes 268435456. The largest value the flag takes, 1 << 20 megabytes,
  // makes 2^40 bytes, which needs a 64-bit size_t.
  options.memoryBytes = memoryMegabytes << 20;
  options.limits.roomsPerAddress = roomsPerAddress;
  options.connectionsPerAddress = connectionsPerAddress;
  options.allowOrigins = allowOrigins;
  for (const auto& proxy : trustedProxies) {
    unsigned char bytes[16];
    // Only the verdict matters; the parsed bytes, 16 being enough for IPv6, are dropped and the
    // text is passed on. The server skips a proxy address it cannot parse without a word, so a
    // typing mistake has to be caught here.
    if (inet_pton(AF_INET, proxy.c_str(), bytes) != 1 && inet_pton(AF_INET6, proxy.c_str(), bytes) != 1) {
      std::cerr << "gloamwick-relay: --trusted-proxy wants an IP address, not " << proxy << "\n";
      return 2;
    }
  }
  options.trustedProxies = trustedProxies;
  if (!adminListen.empty()) {
    bool adminAnyPort = adminListen.size() >= 2 && adminListen.compare(adminListen.size() - 2, 2, ":0") == 0;
    auto admin = net::ParseRelayAddress(adminAnyPort ? adminListen.substr(0, adminListen.size() - 2) : adminListen);
    // A scheme is refused whatever the parser makes of it, as this address answers plain HTTP.
    if (!admin || adminListen.find("://") != std::string::npos) {
      std::cerr << "gloamwick-relay: --admin-listen wants ADDRESS:PORT, not " << adminListen << "\n";
      return 2;
    }
    // Setting the address is what makes the server start its admin side; the port alone would not.
    options.adminAddress = admin->host;
    options.adminPort = adminAnyPort ? 0 : admin->port;
  }
  // The operator's log, on standard error (journald's under systemd), a line at a time.
  options.log = [](const std::string& line) {
    // The server's threads may log too; one call for the whole line keeps it in one piece, as
    // stdio locks the stream for each call.
    std::fprintf(stderr, "gloamwick-relay: %s\n", line.c_str());
    std::fflush(stderr);
  };
  std::string error;
  // Listening once this returns. A null result covers the admin address as well as the players',
  // with the reason in error.
  auto server = relay::RelayServer::Start(options, error);
  if (!server) {
    std::cerr << "gloamwick-relay: " << error << "\n";
    return 5;
  }
  // The port comes from the server, since the one in the options may be 0 while the system has
  // picked a real one.
  net::RelayAddress shown{options.address, server->Port()};
  std::printf("gloamwick-relay: listening on %s%s\n", shown.Show().c_str(), options.page ? ", serving the page" : "");
  if (options.adminAddress)
    std::printf("gloamwick-relay: health and metrics on %s\n",
                net::RelayAddress{*options.adminAddress, server->AdminPort()}.Show().c_str());
  // Standard output into a pipe or file is held in a buffer, and the next call blocks until the
  // relay stops; without the flush, a script waiting to learn the port would see nothing.
  std::fflush(stdout);
  // On SIGINT or SIGTERM it drains: clients are told, and given up to stopSeconds (3 by default)
  // to go. The server's destructor then finds its threads already joined.
  server->RunUntilSignalled();
  return 0;
}
