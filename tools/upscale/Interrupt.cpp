#include "tools/upscale/Interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

namespace interrupt {
namespace {

std::recursive_mutex gMutex;  // held by Defer, and by the signal thread while it cleans up
std::string gPending;         // guarded by gMutex
std::atomic<bool> gLineOpen{false};

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void RemovePending() {
  if (gPending.empty())
    return;
  namespace fs = std::filesystem;
  const fs::path pending(gPending);
  std::error_code error;
  fs::remove(pending, error);
  // A writer that cannot create anonymous files keeps its own temporary file beside ours,
  // named after it.
  const std::string prefix = pending.filename().string();
  const fs::path folder = pending.has_parent_path() ? pending.parent_path() : fs::path(".");
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix))
      fs::remove(it->path(), error);
  }
}

void WaitForSignals() {
  const sigset_t set = Signals();
  int number = 0;
  while (sigwait(&set, &number) != 0) {
  }
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  RemovePending();
  std::fprintf(stderr, "%szoomvane-upscale: interrupted\n", gLineOpen ? "\n" : "");
  std::fflush(stderr);
  // End by the signal itself, so that a calling shell or script sees how the tool ended (and
  // stops a loop on Ctrl+C); the exit status 128 + signal only if that fails.
  std::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  _exit(128 + number);
}

}  // namespace

void Install() {
  const sigset_t set = Signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(WaitForSignals).detach();
}

void SetPendingFile(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  gPending = path;
}

void SetLineOpen(bool open) {
  gLineOpen = open;
}

std::unique_lock<std::recursive_mutex> Defer() {
  return std::unique_lock<std::recursive_mutex>(gMutex);
}

}  // namespace interrupt
