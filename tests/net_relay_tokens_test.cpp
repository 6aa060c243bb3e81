// The relay's signed tokens and the file its key is kept in: a token passes for its
// own room and kind only, and a key file is made for its owner alone and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "relay/token_signer.h"

namespace gloam::relay {
namespace {

using net::Role;

TEST(NetRelayTokens, ATokenPassesForItsOwnRoomAndKindOnly) {
  TokenSigner signer(TokenKey{7}), other(TokenKey{8});
  const std::string code = "HKRWLUXYMOKR", elsewhere = "HKRWLUXYMOKT";
  std::string host = signer.HostToken(code);
  EXPECT_TRUE(signer.IsHostToken(code, host));
  EXPECT_FALSE(signer.IsHostToken(elsewhere, host));
  EXPECT_FALSE(other.IsHostToken(code, host));
  EXPECT_FALSE(signer.ReadSeatToken(code, host));

  SeatClaim claim{3, Role::Guest, 1'750'000'123'456};
  std::string seat = signer.SeatToken(code, claim);
  auto read = signer.ReadSeatToken(code, seat);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->seat, 3u);
  EXPECT_EQ(read->role, Role::Guest);
  EXPECT_EQ(read->roleSinceMs, claim.roleSinceMs);
  EXPECT_FALSE(signer.IsHostToken(code, seat));
  EXPECT_FALSE(signer.ReadSeatToken(elsewhere, seat));
  EXPECT_FALSE(other.ReadSeatToken(code, seat));
  // Any digit changed, in the seat, the role or the signature, is no token.
  for (size_t i = 0; i < seat.size(); ++i) {
    std::string changed = seat;
    changed[i] = changed[i] == '0' ? '1' : '0';
    EXPECT_FALSE(signer.ReadSeatToken(code, changed)) << i;
  }
  EXPECT_FALSE(signer.ReadSeatToken(code, "not a token"));
}

TEST(NetRelayTokens, TheKeyFileIsMadeForItsOwnerAndReadBack) {
  auto dir = std::filesystem::temp_directory_path() / ("gloam-key-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto path = dir / "relay.key";
  std::string error;
  auto made = LoadOrMakeKey(path, error);
  ASSERT_TRUE(made) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = LoadOrMakeKey(path, error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(*again, *made);
  // A file that holds no key is not taken for one, nor replaced.
  { std::ofstream(path, std::ios::app) << "x"; }
  EXPECT_FALSE(LoadOrMakeKey(path, error));
  EXPECT_NE(error.find("no key"), std::string::npos) << error;
  EXPECT_EQ(std::filesystem::file_size(path), sizeof(TokenKey) + 1);
  EXPECT_FALSE(LoadOrMakeKey(dir / "missing" / "relay.key", error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gloam::relay
