/*
 * Decides by the caller's clock, in seconds, whether a message or a join may go ahead; nothing
 * here runs by itself.
 */
#include "relay/rate_limit.h"

#include <algorithm>

namespace gloam::relay {

namespace {
constexpr double kMinute = 60;
}

bool TokenBucket::Take(double now) {
  // A negative last_ marks a bucket not used yet, which is still full.
  if (last_ >= 0 && now > last_) tokens_ = std::min(burst_, tokens_ + (now - last_) * perSecond_);
  last_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

bool FailedJoins::Allowed(const std::string& address, double now) {
  auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return true;
  if (now - it->second.since >= kMinute) {
    byAddress_.erase(it);
    return true;
  }
  return it->second.failures < most_;
}

void FailedJoins::Failed(const std::string& address, double now) {
  auto& count = byAddress_[address];
  // The minute runs from the first failure counted; later ones do not extend it.
  if (count.failures == 0 || now - count.since >= kMinute) {
    count.since = now;
    count.failures = 0;
  }
  ++count.failures;
}

void FailedJoins::Sweep(double now) {
  std::erase_if(byAddress_, [now](const auto& entry) { return now - entry.second.since >= kMinute; });
}

}  // namespace gloam::relay
