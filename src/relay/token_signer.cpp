/*
 * Makes and checks the relay's tokens, and loads or creates the key they depend on. Making and
 * checking share one path: Mac signs the kind, the code and the body, and a check computes the
 * signature afresh and compares it with the token's bytes. A host's token is signature alone,
 * while a seat's token carries a readable body that is decoded once its signature matches. The
 * signer's only state is its key, so tokens from a random key end with that signer, while a key
 * from LoadOrMakeKey lets a later process accept them.
 */
#include "relay/token_signer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "protocol/random_bytes.h"
#include "protocol/tokens.h"

namespace gloam::relay {

namespace {

constexpr size_t kTokenBytes = net::kTokenDigits / 2;  // 16
constexpr size_t kSeatBodyBytes = 8;                    // seat (2) and role with its time (6)
constexpr size_t kSeatMacBytes = kTokenBytes - kSeatBodyBytes;

// What a signature covers: what kind of token it is, the room's code and the body, so
// that no token of one kind or one room passes for another.
std::array<uint8_t, 32> Mac(const TokenKey& key, char kind, std::string_view code, const uint8_t* body,
                            size_t bodySize) {
  std::vector<uint8_t> data;
  data.push_back(static_cast<uint8_t>(kind));
  // The length byte fixes where the code ends, so characters cannot move between code and body and
  // still give the same signed bytes.
  data.push_back(static_cast<uint8_t>(code.size()));
  data.insert(data.end(), code.begin(), code.end());
  data.insert(data.end(), body, body + bodySize);
  std::array<uint8_t, 32> out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &size);
  return out;
}

std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

std::optional<std::array<uint8_t, kTokenBytes>> Unhex(std::string_view token) {
  // Nothing below checks length or digits again: the loop reads 32 characters, and the digit
  // arithmetic suits only 0-9 and a-f.
  if (!net::IsToken(token)) return std::nullopt;
  auto digit = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  std::array<uint8_t, kTokenBytes> bytes{};
  for (size_t i = 0; i < kTokenBytes; ++i)
    bytes[i] = static_cast<uint8_t>(digit(token[2 * i]) << 4 | digit(token[2 * i + 1]));
  return bytes;
}

}  // namespace

TokenSigner TokenSigner::WithRandomKey() {
  TokenKey key{};
  if (!net::RandomBytes(key.data(), key.size())) {
    // No getrandom: the library's source is the next best; the key lives only here.
    std::random_device device;
    for (auto& b : key) b = static_cast<uint8_t>(device());
  }
  return TokenSigner(key);
}

std::string TokenSigner::HostToken(std::string_view code) const {
  // With no body, the same key and code give the same token every time, which is why IsHostToken
  // can work it out again.
  auto mac = Mac(key_, 'H', code, nullptr, 0);
  return Hex(mac.data(), kTokenBytes);
}

bool TokenSigner::IsHostToken(std::string_view code, std::string_view token) const {
  auto bytes = Unhex(token);
  if (!bytes) return false;
  auto mac = Mac(key_, 'H', code, nullptr, 0);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of a guess was right.
  return CRYPTO_memcmp(mac.data(), bytes->data(), kTokenBytes) == 0;
}

std::string TokenSigner::SeatToken(std::string_view code, const SeatClaim& claim) const {
  std::array<uint8_t, kTokenBytes> bytes{};
  // Bit 47 marks a Guest, and the cap keeps the time out of that bit. A Guest since 1000 ms gives
  // 80 00 00 00 03 e8 in bytes 2 to 7.
  uint64_t when = std::min(claim.roleSinceMs, kMostTokenMs) | (claim.role == net::Role::Guest ? uint64_t{1} << 47 : 0);
  // Without the cap, seat 70000 would lose its high bits and name seat 4464; with it, the token
  // says 65535.
  uint32_t seat = std::min(claim.seat, kMostSeat);
  bytes[0] = static_cast<uint8_t>(seat >> 8);
  bytes[1] = static_cast<uint8_t>(seat);
  for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<uint8_t>(when >> (8 * (5 - i)));
  auto mac = Mac(key_, 'S', code, bytes.data(), kSeatBodyBytes);
  std::memcpy(bytes.data() + kSeatBodyBytes, mac.data(), kSeatMacBytes);
  return Hex(bytes.data(), bytes.size());
}

std::optional<SeatClaim> TokenSigner::ReadSeatToken(std::string_view code, std::string_view token) const {
  auto bytes = Unhex(token);
  if (!bytes) return std::nullopt;
  auto mac = Mac(key_, 'S', code, bytes->data(), kSeatBodyBytes);
  if (CRYPTO_memcmp(mac.data(), bytes->data() + kSeatBodyBytes, kSeatMacBytes) != 0) return std::nullopt;
  SeatClaim claim;
  claim.seat = static_cast<uint32_t>((*bytes)[0]) << 8 | (*bytes)[1];
  uint64_t when = 0;
  for (int i = 0; i < 6; ++i) when = when << 8 | (*bytes)[2 + i];
  // Six bytes fill 48 bits, so the shift leaves the role bit alone.
  claim.role = when >> 47 ? net::Role::Guest : net::Role::Watcher;
  claim.roleSinceMs = when & kMostTokenMs;
  // Seat 0 is refused even under a matching signature, since claims start at 1.
  if (claim.seat == 0) return std::nullopt;
  return claim;
}

std::optional<TokenKey> LoadOrMakeKey(const std::filesystem::path& path, std::string& error) {
  TokenKey key{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // One byte more than a key, to tell a longer file from the key.
    uint8_t buffer[sizeof(TokenKey) + 1];
    size_t got = 0;
    for (;;) {
      ssize_t n = ::read(fd, buffer + got, sizeof(buffer) - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got == sizeof(buffer)) break;
    }
    ::close(fd);
    if (got != key.size()) {
      error = "the key file " + path.string() + " holds no key of " + std::to_string(key.size()) +
              " bytes (delete it for a new one: the rooms' tokens then change)";
      return std::nullopt;
    }
    std::memcpy(key.data(), buffer, key.size());
    return key;
  }
  // Only a missing file leads to a new key. Replacing one that merely cannot be opened would void
  // the tokens signed with it.
  if (errno != ENOENT) {
    error = "cannot read the key file " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!net::RandomBytes(key.data(), key.size())) {
    error = "no random bytes for a new key";
    return std::nullopt;
  }
  // Made new, for its owner alone; a file that appeared meanwhile is not overwritten.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot make the key file " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  size_t put = 0;
  // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (put < key.size()) {
    ssize_t n = ::write(fd, key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  // The key counts as kept only once fsync succeeds; otherwise tokens could be signed with a key
  // lost in a crash.
  bool written = put == key.size() && ::fsync(fd) == 0;
  ::close(fd);
  // A partial file left behind would fail the length check on the next start, so it is removed and
  // a later call can try again.
  if (!written) {
    ::unlink(path.c_str());
    error = "cannot write the key file " + path.string();
    return std::nullopt;
  }
  return key;
}

}  // namespace gloam::relay
