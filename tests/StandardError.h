// Everything written to standard error (file descriptor 2) while a function runs, for tests
// that check that the libraries under the platform print nothing.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

template <typename F>
std::string StandardErrorOf(F f) {
  std::fflush(stderr);
  char name[] = "/tmp/zv_stderr_XXXXXX";
  const int capture = mkstemp(name);
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  f();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char buffer[4096];
  lseek(capture, 0, SEEK_SET);
  for (ssize_t n; (n = read(capture, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(capture);
  unlink(name);
  return text;
}
