/*
 * Routes port reads and writes to the device whose range holds the port, and hands out blocks of
 * DMA memory. Attachments and blocks are move-only-style owners: destroying one, or assigning over
 * it, gives back its range or block, so the bus or memory must outlive them.
 */
#include "machine/ports.h"

#include <new>

#include "machine/trace.h"

namespace gloam {

PortBus::Attachment& PortBus::Attachment::operator=(Attachment&& other) noexcept {
  if (this != &other) {
    // The old range goes first; the emptied source then has nothing to erase when it is destroyed.
    if (bus_) bus_->ranges_.erase(first_);
    bus_ = other.bus_;
    first_ = other.first_;
    other.bus_ = nullptr;
  }
  return *this;
}

PortBus::Attachment::~Attachment() {
  if (bus_) bus_->ranges_.erase(first_);
}

PortBus::Attachment PortBus::Attach(uint16_t first, uint16_t last, PortDevice& device) {
  ranges_[first] = Range{last, &device};
  return Attachment(this, first);
}

PortDevice* PortBus::Find(uint16_t port) {
  // Finds the first range starting above the port, then steps back one; ranges therefore must not
  // overlap.
  auto it = ranges_.upper_bound(port);
  if (it == ranges_.begin()) return nullptr;
  --it;
  return port <= it->second.last ? it->second.device : nullptr;
}

uint8_t PortBus::In(uint16_t port) {
  PortDevice* device = Find(port);
  // A port without a device reads as all ones.
  return device ? device->In(port) : 0xFF;
}

void PortBus::Out(uint16_t port, uint8_t value) {
  trace_.Out(port, value);
  if (PortDevice* device = Find(port)) device->Out(port, value);
}

DmaMemory::DmaMemory() : bytes_(static_cast<uint8_t*>(std::calloc(kSize, 1))) {
  if (!bytes_) throw std::bad_alloc();
}

DmaMemory::Block& DmaMemory::Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    if (memory_) memory_->Release(physical_);
    memory_ = other.memory_;
    physical_ = other.physical_;
    size_ = other.size_;
    other.memory_ = nullptr;
  }
  return *this;
}

DmaMemory::Block::~Block() {
  if (memory_) memory_->Release(physical_);
}

DmaMemory::Block DmaMemory::Allocate(uint32_t size) {
  // Conventional memory above the first 64 KB, as a DOS program's heap would be;
  // a block that would cross a 64 KB boundary moves up to the next one.
  constexpr uint32_t kPage = 0x10000;
  uint32_t candidate = 0x10000 + 0x2345;
  if (size == 0 || size > kPage) return Block();
  while (candidate + size <= 0xA0000) {
    if ((candidate / kPage) != ((candidate + size - 1) / kPage)) {
      candidate = (candidate / kPage + 1) * kPage;
      continue;
    }
    bool clash = false;
    for (const auto& [start, length] : used_) {
      if (candidate < start + length && start < candidate + size) {
        // Skips past the clashing block, rounded up to 16 bytes: one at 0x12345 of 0x100 bytes
        // gives 0x12450. The outer loop then checks the limit and page again.
        candidate = (start + length + 15) & ~15u;
        clash = true;
        break;
      }
    }
    if (!clash) {
      used_[candidate] = size;
      return Block(this, candidate, size);
    }
  }
  return Block();
}

void DmaMemory::Release(uint32_t physical) { used_.erase(physical); }

}  // namespace gloam
