// A library preloaded (LD_PRELOAD) into a program to make its disk slow or hung at the
// moment a program waits on it most: every fsync and fdatasync.
//   VANTREL_SYNC_DELAY_MS=n   each sync takes n milliseconds longer (a busy disk)
//   VANTREL_SYNC_GATE=path    while a file is at `path`, every sync waits (a hung file
//                             system); the first sync held makes "<path>.held", so that
//                             the test knows the disk is holding the program.
// Built without sanitizers: it runs before the sanitizer's own library in the process.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

void Pause(long milliseconds) {
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

void Hold() {
  if (const char* delay = getenv("VANTREL_SYNC_DELAY_MS")) Pause(atol(delay));
  const char* gate = getenv("VANTREL_SYNC_GATE");
  if (!gate) return;
  struct stat info;
  bool told = false;
  while (stat(gate, &info) == 0) {
    if (!told) {
      told = true;
      char held[4096];
      if (strlen(gate) + 6 < sizeof(held)) {
        strcpy(held, gate);
        strcat(held, ".held");
        // Through the system call itself: nothing here may reach a function this file wraps.
        static auto real_open = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
        const int fd = real_open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
      }
    }
    Pause(5);
  }
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  Hold();
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  Hold();
  return real(fd);
}
