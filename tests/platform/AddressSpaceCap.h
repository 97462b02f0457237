// Caps the test process's address space a little above what it uses, so that a reader that
// asks for gigabytes fails as on a machine without them, instead of passing unnoticed here.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

// The sanitizers reserve terabytes of address space for their shadow memory: no cap there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceCanBeCapped = false;
#else
inline constexpr bool kAddressSpaceCanBeCapped = true;
#endif

// While it lives, the process may map at most headroom bytes beyond what it maps now.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(uint64_t headroom) {
    getrlimit(RLIMIT_AS, &saved_);
    rlimit capped = saved_;
    capped.rlim_cur = MappedBytes() + headroom;
    if (saved_.rlim_max != RLIM_INFINITY && capped.rlim_cur > saved_.rlim_max)
      capped.rlim_cur = saved_.rlim_max;
    setrlimit(RLIMIT_AS, &capped);
  }
  ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }
  AddressSpaceCap(const AddressSpaceCap&) = delete;
  AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

  // The process's virtual size (VmSize), in bytes.
  static uint64_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) {
        std::istringstream fields(line.substr(7));
        uint64_t kilobytes = 0;
        fields >> kilobytes;
        return kilobytes * 1024;
      }
    }
    return 0;
  }

 private:
  rlimit saved_{};
};
