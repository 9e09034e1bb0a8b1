// Internal: byte buffers for the parallel writer, kept for reuse. Memory
// fresh from the system costs a page fault per 4 KiB on first touch, which
// was a tenth of the engine's time on a corpus of small files; and the
// buffers are not zeroed on resize, as every byte is written before use.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvane::zip {

// An allocator whose resize leaves new bytes uninitialised.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};

using Bytes = std::vector<unsigned char, UninitAllocator<unsigned char>>;

// Appends `size` bytes in one copy (insert would construct them one by one).
inline void Append(Bytes& b, const void* data, std::size_t size) {
  const std::size_t at = b.size();
  b.resize(at + size);
  if (size > 0) std::memcpy(b.data() + at, data, size);
}

// Buffers from 64 KiB to 2 MiB (the writer's piece) come in powers of two and
// go back to the pool when done with, up to kKeep bytes in all; others are
// plain.
class BufferPool {
 public:
  static constexpr std::size_t kMin = 64u << 10, kMax = 2u << 20, kKeep = 32u << 20;

  // The capacity Take(n) gives.
  static std::size_t CapacityFor(std::size_t n) { return n < kMin || n > kMax ? n : std::bit_ceil(n); }

  // An empty buffer of CapacityFor(n) bytes.
  Bytes Take(std::size_t n) {
    const std::size_t capacity = CapacityFor(n);
    if (n >= kMin && n <= kMax) {
      std::lock_guard lock(mutex_);
      auto& list = free_[Class(capacity)];
      if (!list.empty()) {
        Bytes b = std::move(list.back());
        list.pop_back();
        kept_ -= capacity;
        return b;
      }
    }
    Bytes b;
    b.reserve(capacity);
    return b;
  }

  void Give(Bytes&& b) {
    const std::size_t capacity = b.capacity();
    Bytes gone = std::move(b);
    if (capacity < kMin || capacity > kMax || !std::has_single_bit(capacity)) return;
    gone.clear();
    std::lock_guard lock(mutex_);
    if (kept_ + capacity > kKeep) return;
    kept_ += capacity;
    free_[Class(capacity)].push_back(std::move(gone));
  }

 private:
  static std::size_t Class(std::size_t capacity) { return std::bit_width(capacity / kMin) - 1; }

  std::mutex mutex_;
  std::array<std::vector<Bytes>, 6> free_;  // 64 KiB … 2 MiB
  std::size_t kept_ = 0;
};

}  // namespace zelvane::zip
