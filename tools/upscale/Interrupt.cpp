#include "tools/upscale/Interrupt.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace interrupt {
namespace {

// A pending file's path where the handler can read it. The slot's sequence is odd while the
// path changes, so that a handler that interrupts a change (in its own thread or beside it)
// sees a torn path and leaves it alone; the characters are atomics so that reading them beside
// a change is no data race.
struct Slot {
  std::atomic<uint32_t> sequence{0};
  std::atomic<bool> used{false};
  std::atomic<char> path[PATH_MAX];
};

// Slots come in blocks that are allocated when needed and never freed, so that the handler
// never reads freed memory.
constexpr int kSlotsPerBlock = 64;
constexpr int kBlocks = 64;
struct Block {
  Slot slots[kSlotsPerBlock];
};
std::atomic<Block*> gBlocks[kBlocks];
std::mutex gChanges;  // AddPendingFile and RemovePendingFile among themselves; not the handler
std::atomic<bool> gLineOpen{false};
std::atomic<bool> gHandling{false};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void Write(const char* text) {
  std::size_t size = std::strlen(text);
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, text, size);
    if (n <= 0)
      return;  // nowhere to say it; the files are removed all the same
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void RemovePendingFiles() {
  char path[PATH_MAX];
  for (std::atomic<Block*>& entry : gBlocks) {
    Block* const block = entry.load(std::memory_order_acquire);
    if (block == nullptr)
      return;
    for (Slot& slot : block->slots) {
      const uint32_t before = slot.sequence.load(std::memory_order_acquire);
      if ((before & 1) != 0 || !slot.used.load(std::memory_order_acquire))
        continue;
      std::size_t i = 0;
      for (; i + 1 < sizeof path; ++i) {
        path[i] = slot.path[i].load(std::memory_order_acquire);
        if (path[i] == '\0')
          break;
      }
      path[i] = '\0';
      // The acquiring loads above keep this one after them: a change that began meanwhile
      // shows here.
      if (slot.sequence.load(std::memory_order_acquire) != before)
        continue;  // changed meanwhile: its file is not created yet, or already moved
      unlink(path);
    }
  }
}

void OnSignal(int number) {
  // One thread cleans up and ends the process; a signal that reaches another thread meanwhile
  // waits for that end.
  if (gHandling.exchange(true)) {
    for (;;)
      pause();
  }
  RemovePendingFiles();
  Write(gLineOpen.load() ? "\nzoomvane-upscale: interrupted\n" : "zoomvane-upscale: interrupted\n");
  // End by the signal itself, so that a calling shell or script sees how the tool ended (and
  // stops a loop on Ctrl+C); the exit status 128 + signal only if that fails.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  raise(number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + number);
}

// Writes path into slot (under gChanges).
void Store(Slot& slot, const std::string& path, bool used) {
  // Releasing stores stay after the odd sequence number: a reader that sees any of them sees
  // the change begun.
  slot.sequence.fetch_add(1, std::memory_order_acq_rel);
  slot.used.store(used, std::memory_order_release);
  for (std::size_t i = 0; i <= path.size(); ++i)
    slot.path[i].store(path.c_str()[i], std::memory_order_release);
  slot.sequence.fetch_add(1, std::memory_order_release);
}

}  // namespace

void Install() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int number : kEndingSignals)
    sigaddset(&action.sa_mask, number);
  action.sa_flags = SA_RESTART;
  for (const int number : kEndingSignals)
    sigaction(number, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  // Signals that the caller blocked (a shell's background job, say) would never reach the
  // handler.
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kEndingSignals)
    sigaddset(&set, number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void AddPendingFile(const std::string& path) {
  // A path this long cannot be created either; there is nothing to remove.
  if (path.size() >= PATH_MAX)
    return;
  std::lock_guard lock(gChanges);
  for (std::atomic<Block*>& entry : gBlocks) {
    Block* block = entry.load(std::memory_order_acquire);
    if (block == nullptr) {
      block = new Block;
      entry.store(block, std::memory_order_release);
    }
    for (Slot& slot : block->slots) {
      if (!slot.used.load(std::memory_order_relaxed)) {
        Store(slot, path, true);
        return;
      }
    }
  }
  // More outputs at once than the slots hold: the tool never writes that many (at most one per
  // thread, and --jobs is at most 256).
}

void RemovePendingFile(const std::string& path) {
  std::lock_guard lock(gChanges);
  for (std::atomic<Block*>& entry : gBlocks) {
    Block* const block = entry.load(std::memory_order_acquire);
    if (block == nullptr)
      return;
    for (Slot& slot : block->slots) {
      if (!slot.used.load(std::memory_order_relaxed))
        continue;
      std::size_t i = 0;
      while (i < path.size() && slot.path[i].load(std::memory_order_relaxed) == path[i])
        ++i;
      if (i == path.size() && slot.path[i].load(std::memory_order_relaxed) == '\0') {
        Store(slot, "", false);
        return;
      }
    }
  }
}

void SetLineOpen(bool open) {
  gLineOpen = open;
}

}  // namespace interrupt
