// The system's random source, which room codes and tokens are drawn from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gloam::net {

// `size` random bytes from the kernel (getrandom) into `out`, or false when it gives
// none.
bool RandomBytes(uint8_t* out, size_t size);

}  // namespace gloam::net
