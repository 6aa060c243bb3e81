// The relay's limits on what one connection and one address may do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace gloam::relay {

// A bucket of `burst` messages that fills at `perSecond`: a message takes one; an
// empty bucket refuses it.
class TokenBucket {
 public:
  TokenBucket(double perSecond, double burst) : perSecond_(perSecond), burst_(burst), tokens_(burst) {}
  bool Take(double now);

 private:
  double perSecond_;
  double burst_;
  double tokens_;
  double last_ = -1;
};

// Joins that named no room, counted per address over a sliding minute: past
// `mostPerMinute` the address is refused every join until the minute is over, so
// that guessing codes costs a minute per handful of guesses.
class FailedJoins {
 public:
  explicit FailedJoins(int mostPerMinute) : most_(mostPerMinute) {}
  // Whether the address may try a join now.
  bool Allowed(const std::string& address, double now);
  void Failed(const std::string& address, double now);
  // Forgets addresses whose minute is over.
  void Sweep(double now);

 private:
  struct Count {
    double since = 0;
    int failures = 0;
  };
  int most_;
  std::unordered_map<std::string, Count> byAddress_;
};

}  // namespace gloam::relay
