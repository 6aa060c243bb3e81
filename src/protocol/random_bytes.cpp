/*
 * Fills the buffer from getrandom, going on after short reads and EINTR; another error may leave
 * it partly filled.
 */
#include "protocol/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

namespace gloam::net {

bool RandomBytes(uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace gloam::net
