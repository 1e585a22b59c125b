// Memory for format 2's large tables, which its models read at random: the
// word contexts and the speller's slots run to many megabytes, and with
// pages of 4 KiB nearly every lookup misses the TLB as well as the cache.
// On Linux, blocks of 2 MiB or more are asked to be backed by huge pages
// (the system may refuse; nothing depends on it but speed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace f2 {

inline constexpr size_t HUGE_PAGE = size_t{2} << 20;

// `bytes` rounded up to whole huge pages.
inline size_t huge_page_round(size_t bytes) {
  if (bytes > SIZE_MAX - HUGE_PAGE) throw std::bad_alloc();
  return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
}

// A block of at least `bytes` (at least HUGE_PAGE): on Linux aligned to a
// huge page and backed by huge pages where the system offers them, else
// plain. Freed by std::free.
inline void* allocate_large(size_t bytes) {
#if defined(__linux__)
  const size_t size = huge_page_round(bytes);
  void* p = std::aligned_alloc(HUGE_PAGE, size);
  if (p == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  madvise(p, size, MADV_HUGEPAGE);
#endif
#else
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
#endif
  return p;
}

// Zeroed memory for a table that starts as zeros, freed by ZeroedBlock's
// deleter. On Linux a block of HUGE_PAGE or more is mapped afresh, so it
// comes zeroed from the system (on huge pages where it can) and nothing
// writes its zeros first; elsewhere, and for small blocks, calloc.
struct FreeZeroed {
  size_t mapped = 0;  // the bytes mapped, 0 for a block from calloc
  void operator()(void* p) const {
#if defined(__linux__)
    if (mapped != 0) {
      munmap(p, mapped);
      return;
    }
#endif
    std::free(p);
  }
};
template <class T>
using ZeroedBlock = std::unique_ptr<T[], FreeZeroed>;

template <class T>
ZeroedBlock<T> allocate_zeroed(size_t n) {
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
#if defined(__linux__)
  if (n * sizeof(T) >= HUGE_PAGE) {
    const size_t size = huge_page_round(n * sizeof(T));
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    madvise(p, size, MADV_HUGEPAGE);
#endif
    return ZeroedBlock<T>(static_cast<T*>(p), FreeZeroed{size});
  }
#endif
  void* p = std::calloc(n, sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return ZeroedBlock<T>(static_cast<T*>(p), FreeZeroed{});
}

// An allocator for a large table's vector: small blocks from operator new,
// large ones from allocate_large.
template <class T>
struct LargeTableAllocator {
  using value_type = T;
  LargeTableAllocator() = default;
  template <class U>
  explicit LargeTableAllocator(const LargeTableAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (n * sizeof(T) < HUGE_PAGE) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(allocate_large(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < HUGE_PAGE)
      ::operator delete(p);
    else
      std::free(p);
  }
  bool operator==(const LargeTableAllocator&) const { return true; }
};

}  // namespace f2
