/* Starts a program and tells how long it took, in milliseconds, until a
 * top-level window whose name holds a given text was mapped; the program is
 * then ended (SIGTERM, then SIGKILL) and waited for.
 *   map_wait <name text> <program> [arguments...]
 * Needs DISPLAY. Prints the milliseconds, or -1 after 30 s without the
 * window. */
#define _DEFAULT_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int NameHolds(Display* d, Window w, const char* text) {
  char* name = NULL;
  int holds = 0;
  if (XFetchName(d, w, &name) && name != NULL) {
    holds = strstr(name, text) != NULL;
    XFree(name);
  }
  return holds;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: map_wait <name text> <program> [arguments...]\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  const double start = NowMs();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  double ms = -1;
  const int fd = ConnectionNumber(d);
  while (ms < 0 && NowMs() - start < 30000) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && NameHolds(d, e.xmap.window, argv[1])) {
        ms = NowMs() - start;
        break;
      }
    }
    if (ms >= 0) break;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {0, 20000};
    select(fd + 1, &set, NULL, NULL, &tv);
  }
  printf("%.1f\n", ms);
  fflush(stdout);
  kill(child, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(child, NULL, WNOHANG) == child) return 0;
    usleep(20000);
  }
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  XCloseDisplay(d);
  return 0;
}
