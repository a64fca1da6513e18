// A block of bytes that is not zeroed on allocation: an output buffer sized
// for the worst case costs resident memory only for what is written into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace arkvane::archiver {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t capacity)
      : data_(static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1))), capacity_(capacity) {
    if (!data_) throw std::bad_alloc();
  }
  ~ByteBuffer() { std::free(data_); }
  ByteBuffer(ByteBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void set_size(size_t n) { size_ = n; }
  /// Gives back the capacity beyond size() (a large block shrinks in place).
  void shrink_to_fit() {
    if (capacity_ - size_ < 4096 || !data_) return;
    if (void* p = std::realloc(data_, size_ ? size_ : 1)) {
      data_ = static_cast<uint8_t*>(p);
      capacity_ = size_;
    }
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace arkvane::archiver
