// Arrays that sit flush against pages the process may not touch, so that a
// read or write one element out of bounds faults at once.
#ifndef ZOLT_TESTS_GUARDED_H
#define ZOLT_TESTS_GUARDED_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zolt::test {

enum class Flush { front, back };

// `count` floats with a no-access page right before the first one
// (Flush::front) or right after the last one (Flush::back). Float
// alignment holds either way.
class GuardedFloats {
 public:
  GuardedFloats(std::size_t count, Flush flush) : count_(count) {
    const std::size_t page = pageSize();
    const std::size_t bytes = count * sizeof(float);
    const std::size_t dataPages = (bytes + page - 1) / page;
    size_ = (dataPages + 2) * page;
    base_ = static_cast<unsigned char*>(reserve(size_));
    protect(base_, page);
    protect(base_ + (dataPages + 1) * page, page);
    unsigned char* first = base_ + page;
    unsigned char* data = flush == Flush::front ? first : first + dataPages * page - bytes;
    data_ = reinterpret_cast<float*>(data);
  }
  ~GuardedFloats() { release(base_, size_); }
  GuardedFloats(const GuardedFloats&) = delete;
  GuardedFloats& operator=(const GuardedFloats&) = delete;

  float* data() { return data_; }
  std::size_t size() const { return count_; }
  float& operator[](std::size_t i) { return data_[i]; }

  // The address of a whole page that faults on any access.
  static const float* noAccessPage();

 private:
#if defined(_WIN32)
  static std::size_t pageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
  }
  static void* reserve(std::size_t size) {
    void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) std::abort();
    return p;
  }
  static void protect(void* p, std::size_t size) {
    DWORD old;
    if (!VirtualProtect(p, size, PAGE_NOACCESS, &old)) std::abort();
  }
  static void release(void* p, std::size_t) { VirtualFree(p, 0, MEM_RELEASE); }
#else
  static std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  static void* reserve(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    return p;
  }
  static void protect(void* p, std::size_t size) {
    if (mprotect(p, size, PROT_NONE) != 0) std::abort();
  }
  static void release(void* p, std::size_t size) { munmap(p, size); }
#endif

  std::size_t count_;
  std::size_t size_ = 0;
  unsigned char* base_ = nullptr;
  float* data_ = nullptr;
};

inline const float* GuardedFloats::noAccessPage() {
  static GuardedFloats guard(0, Flush::front);
  return guard.data();
}

}  // namespace zolt::test

#endif
