// The I/O port bus and the DMA-reachable memory of the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace gloam {

class Trace;

// A device behind a range of ports. Unmapped ports read 0xFF.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

class PortBus {
 public:
  explicit PortBus(Trace& trace) : trace_(trace) {}

  // Attaches `device` to ports first..last; detached again when the handle goes.
  class Attachment {
   public:
    Attachment() = default;
    Attachment(PortBus* bus, uint16_t first) : bus_(bus), first_(first) {}
    Attachment(Attachment&& other) noexcept { *this = std::move(other); }
    Attachment& operator=(Attachment&& other) noexcept;
    ~Attachment();

   private:
    PortBus* bus_ = nullptr;
    uint16_t first_ = 0;
  };
  [[nodiscard]] Attachment Attach(uint16_t first, uint16_t last, PortDevice& device);

  uint8_t In(uint16_t port);
  // Every write is a trace event `out`.
  void Out(uint16_t port, uint8_t value);

 private:
  struct Range {
    uint16_t last;
    PortDevice* device;
  };
  PortDevice* Find(uint16_t port);

  Trace& trace_;
  std::map<uint16_t, Range> ranges_;  // by first port
};

// The first megabyte of physical memory, as a DMA controller sees it. The program
// takes blocks from it whose physical address it knows.
class DmaMemory {
 public:
  static constexpr uint32_t kSize = 1u << 20;
  DmaMemory();

  uint8_t Read(uint32_t physical) const { return bytes_[physical % kSize]; }
  uint8_t* At(uint32_t physical) { return &bytes_[physical % kSize]; }

  // A block of `size` bytes that does not cross a 64 KB boundary, released when the
  // handle goes. Returns an empty block when no room is left.
  class Block {
   public:
    Block() = default;
    Block(DmaMemory* memory, uint32_t physical, uint32_t size)
        : memory_(memory), physical_(physical), size_(size) {}
    Block(Block&& other) noexcept { *this = std::move(other); }
    Block& operator=(Block&& other) noexcept;
    ~Block();
    explicit operator bool() const { return memory_ != nullptr; }
    uint32_t Physical() const { return physical_; }
    uint16_t Segment() const { return static_cast<uint16_t>(physical_ >> 4); }
    uint16_t Offset() const { return static_cast<uint16_t>(physical_ & 0xF); }
    uint8_t* Data() { return memory_->At(physical_); }
    uint32_t Size() const { return size_; }

   private:
    DmaMemory* memory_ = nullptr;
    uint32_t physical_ = 0;
    uint32_t size_ = 0;
  };
  Block Allocate(uint32_t size);

 private:
  friend class Block;
  void Release(uint32_t physical);

  // Zeroed pages from the system, touched only where a block is used: a machine is
  // built for every test and fuzz case, and clearing a megabyte each time is most of
  // what building one costs.
  struct Free {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
  std::map<uint32_t, uint32_t> used_;  // physical -> size
};

}  // namespace gloam
