/* The key watch, for windows of a style that asks for it: a thread that has Allegro read its
 * input as soon as a key is pressed, and the pipes it is asked over.
 *
 * Allegro's input thread reads its connection every 10 ms, so a key press waited 5 ms on average
 * before the viewer saw it. A connection of our own takes the KeyPress events of Allegro's window
 * too (the server sends them to every client that asks; we ask only where Allegro asks itself, so
 * that nothing changes for it), and a thread blocked on it has Allegro read its input as soon as
 * one comes: asleep otherwise, so it costs nothing at rest. The windows are chosen on the thread's
 * own connection at the main thread's request, which waits for it, so that no window goes
 * meanwhile; Allegro's exit stops the thread before the connection it reads closes. */
#include <cerrno>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "app.h"

/* Reached by the thread, which takes no arguments, and by Allegro's exit. */
struct KEY_WATCH {
   Display *display;
   pthread_t thread;
   int requests[2]; /* pipes: windows to watch in, done out */
   int answers[2];
   int running;
};
static KEY_WATCH key_watch = {nullptr, {}, {-1, -1}, {-1, -1}, 0};
static const int WATCHED_WINDOWS = 2;
/* A request without windows ends the thread. */
struct WATCH_REQUEST {
   Window windows[WATCHED_WINDOWS];
};

/* select_key_presses:
 *  The KeyPress events of each window that Allegro takes them on, on the
 *  watch's connection.
 */
static void select_key_presses(Display *display, const WATCH_REQUEST *request)
{
   for (Window window : request->windows) {
      XWindowAttributes attributes;
      if (window != None && XGetWindowAttributes(display, window, &attributes) &&
          (attributes.all_event_masks & KeyPressMask))
         XSelectInput(display, window, KeyPressMask);
   }
   XSync(display, False);
}

static int read_all(int fd, void *data, size_t size)
{
   char *p = static_cast<char *>(data);
   while (size > 0) {
      const ssize_t n = read(fd, p, size);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return -1;
      p += n;
      size -= static_cast<size_t>(n);
   }
   return 0;
}

static void *watch_keys(void *)
{
   Display *display = key_watch.display;
   pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {key_watch.requests[0], POLLIN, 0}};
   for (;;) {
      if (poll(fds, 2, -1) < 0) {
         if (errno == EINTR)
            continue;
         return nullptr;
      }
      if (fds[1].revents) {
         WATCH_REQUEST request;
         if (read_all(key_watch.requests[0], &request, sizeof request) != 0 ||
             request.windows[0] == None)
            return nullptr;
         select_key_presses(display, &request);
         const char done = 1;
         if (write(key_watch.answers[1], &done, 1) != 1)
            return nullptr;
      }
      int pressed = 0;
      while (XPending(display)) {
         XEvent event;
         XNextEvent(display, &event);
         pressed |= event.type == KeyPress;
      }
      if (pressed)
         x_allegro_handle_input();
   }
}

static int send_request(const WATCH_REQUEST *request)
{
   return write(key_watch.requests[1], request, sizeof *request) == sizeof *request ? 0 : -1;
}

static void close_pipe(int *fds)
{
   for (int i = 0; i < 2; i++) {
      if (fds[i] >= 0)
         close(fds[i]);
      fds[i] = -1;
   }
}

/* x_stop_key_watch:
 *  Ends the thread and its connection; run by Allegro's exit as well, before
 *  Allegro's connection closes.
 */
void x_stop_key_watch(void)
{
   x_allegro_remove_exit_func(x_stop_key_watch);
   if (key_watch.running) {
      const WATCH_REQUEST end = {{None, None}};
      if (send_request(&end) == 0)
         pthread_join(key_watch.thread, nullptr);
      else
         pthread_detach(key_watch.thread);
      key_watch.running = 0;
   }
   close_pipe(key_watch.requests);
   close_pipe(key_watch.answers);
   if (key_watch.display)
      XCloseDisplay(key_watch.display);
   key_watch.display = nullptr;
}

static int start_key_watch(void)
{
   if (pipe(key_watch.requests) != 0 || pipe(key_watch.answers) != 0) {
      x_stop_key_watch();
      return -1;
   }
   key_watch.display = XOpenDisplay(nullptr);
   if (!key_watch.display || pthread_create(&key_watch.thread, nullptr, watch_keys, nullptr) != 0) {
      x_stop_key_watch();
      return -1;
   }
   key_watch.running = 1;
   x_allegro_add_exit_func(x_stop_key_watch, "pixscope key watch");
   return 0;
}

/* x_watch_window_keys:
 *  After every mode switch, for windows of a style whose keys are watched:
 *  the new window's key presses reach Allegro at once. Without the watch,
 *  they reach it as before.
 */
void x_watch_window_keys(void)
{
   if (!x_window_style()->keys_watched || x_allegro_window() == None)
      return;
   if (!key_watch.running && start_key_watch() != 0)
      return;
   const WATCH_REQUEST request = {{x_allegro_window(), x_allegro_wm_window()}};
   char done = 0;
   if (send_request(&request) == 0)
      read_all(key_watch.answers[0], &done, 1);
}
