/* Ending the process when it is told to from outside: SIGTERM, SIGINT,
 * SIGHUP and SIGQUIT (files.h's ending signals), at any moment.
 *
 * Allegro's own handlers for SIGINT, SIGTERM and SIGQUIT shut the library down under
 * the running program, which then crashes, and they replace a signal that the
 * parent had ignored. Ours only note the signal for a thread of ours, and the
 * main thread keeps the signals blocked (so that no call of its own is ever
 * interrupted). That thread asks the program to stop, as the window's close
 * button does, and the main thread, at its next poll of the keys or the end of
 * a file selector, removes the file being written, restores the screen and
 * ends by the same signal. A main thread that does not come there in time
 * (held by a writer, say into a pipe that nothing reads) is stopped where it
 * is and the watching thread does the same; and when even the shutdown does
 * not end (the X server gone at the same moment), the signal ends the process
 * without it.
 *
 * A signal that is ignored when the program starts stays ignored, after the
 * Unix convention: a shell starts a background job so.
 */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include "app.h"

/* How long the main thread has to come to its own shutdown, to be stopped,
 * and Allegro's shutdown to end; together well within a second. */
static const long MAIN_THREAD_GRACE_MS = 300;
static const long STOP_WAIT_MS = 100;
static const long SHUTDOWN_WAIT_MS = 400;
static const long MS_PER_S = 1000;
static const long NS_PER_MS = 1000000;

enum SHUTDOWN_OWNER { NO_SHUTDOWN, MAIN_SHUTDOWN, WATCHER_SHUTDOWN };

struct SIGNAL_WATCH {
   sigset_t ending;  /* the ending signals */
   sigset_t ignored; /* the signals ignored at start */
   pthread_t main_thread;
   std::atomic<int> pending; /* the signal taken, 0 before */
   sem_t taken;              /* posted for every signal taken, for the watcher */
   sem_t arrived;            /* the same, for a lost X connection's handler */
   std::atomic<int> owner;   /* who runs the shutdown */
   sem_t claimed;            /* posted once the main thread runs it */
   sem_t stopped;            /* posted by the main thread once it is held */
   sem_t shut_down;          /* posted when allegro_exit has returned */
};

/* A signal reaches the process, not a caller: the one record that the main
 * thread's polls, the watching thread and the stop handler share. */
static SIGNAL_WATCH signal_watch;

static int stop_signal(void)
{
   return SIGRTMIN;
}

static void sleep_ms(long ms)
{
   timespec t = {ms / MS_PER_S, (ms % MS_PER_S) * NS_PER_MS};
   while (nanosleep(&t, &t) != 0 && errno == EINTR) {
   }
}

/* wait_posted:
 *  Waits a while at most for a semaphore; non-zero when it was posted.
 */
static int wait_posted(sem_t *sem, long ms)
{
   timespec deadline;
   clock_gettime(CLOCK_REALTIME, &deadline);
   deadline.tv_sec += ms / MS_PER_S;
   deadline.tv_nsec += (ms % MS_PER_S) * NS_PER_MS;
   if (deadline.tv_nsec >= MS_PER_S * NS_PER_MS) {
      deadline.tv_sec++;
      deadline.tv_nsec -= MS_PER_S * NS_PER_MS;
   }
   int result;
   while ((result = sem_timedwait(sem, &deadline)) != 0 && errno == EINTR) {
   }
   return result == 0;
}

static int claim_shutdown(int owner)
{
   int expected = NO_SHUTDOWN;
   if (!signal_watch.owner.compare_exchange_strong(expected, owner))
      return 0;
   sem_post(&signal_watch.claimed);
   return 1;
}

/* hold_main_thread:
 *  The stop signal's handler: the main thread stays here, touching nothing,
 *  while the watching thread ends the process.
 */
static void hold_main_thread(int)
{
   /* sem_post, since it is async-signal-safe, where a mutex or a condition
      variable is not. */
   sem_post(&signal_watch.stopped);
   for (;;)
      pause();
}

static void *run_allegro_exit(void *)
{
   allegro_exit();
   sem_post(&signal_watch.shut_down);
   return nullptr;
}

/* shut_down_for_main_thread:
 *  The watching thread's shutdown, for a main thread that did not come to
 *  its own: it is held where it is, the file being written is removed and
 *  the screen restored, for a bounded time.
 */
[[noreturn]] static void shut_down_for_main_thread(int sig)
{
   pthread_kill(signal_watch.main_thread, stop_signal());
   wait_posted(&signal_watch.stopped, STOP_WAIT_MS);
   abandon_unfinished_file();
   pthread_t runner;
   if (pthread_create(&runner, nullptr, run_allegro_exit, nullptr) == 0) {
      pthread_detach(runner);
      wait_posted(&signal_watch.shut_down, SHUTDOWN_WAIT_MS);
   }
   end_by_signal(sig);
}

/* take_signal:
 *  The ending signals' handler, on whichever thread: the first one is kept
 *  for the watching thread.
 */
static void take_signal(int sig)
{
   int expected = 0;
   signal_watch.pending.compare_exchange_strong(expected, sig);
   /* sem_post is the one way to wake a waiting thread that is safe inside a
      signal handler. */
   sem_post(&signal_watch.taken);
   sem_post(&signal_watch.arrived);
}

/* watch:
 *  The watching thread: waits for the first ending signal and sees the
 *  process end by it.
 */
static void *watch(void *)
{
   pthread_sigmask(SIG_UNBLOCK, &signal_watch.ending, nullptr);
   while (sem_wait(&signal_watch.taken) != 0) {
   }
   const int sig = signal_watch.pending.load();
   wait_posted(&signal_watch.claimed, MAIN_THREAD_GRACE_MS);
   if (claim_shutdown(WATCHER_SHUTDOWN))
      shut_down_for_main_thread(sig);
   /* The main thread's own shutdown should end the process; this one ends
      it when that does not. */
   sleep_ms(SHUTDOWN_WAIT_MS);
   end_by_signal(sig);
}

/* handle_signals:
 *  Our handlers for the ending signals and SIG_IGN again for every signal
 *  that was ignored at start.
 */
static void handle_signals(void)
{
   struct sigaction take = {};
   take.sa_handler = take_signal;
   sigemptyset(&take.sa_mask);
   take.sa_flags = SA_RESTART;
   keep_signals_ignored(&signal_watch.ignored);
   for (const int sig : ENDING_SIGNALS) {
      if (!sigismember(&signal_watch.ignored, sig))
         sigaction(sig, &take, nullptr);
   }
}

/* end_by_signal_within:
 *  For a thread that may not shut Allegro down (its X connection is gone):
 *  waits a while at most for an ending signal, and ends the process by it
 *  when one has come. Returns when none has.
 */
void end_by_signal_within(long ms)
{
   if (!end_requested())
      wait_posted(&signal_watch.arrived, ms);
   if (end_requested())
      end_by_signal(signal_watch.pending.load());
}

/* watch_signals:
 *  Before allegro_init: notes the signals ignored at start, blocks the
 *  ending signals in this thread (and so in the threads that Allegro
 *  starts), starts the thread that waits for them, and handles them.
 */
void watch_signals(void)
{
   SIGNAL_WATCH *w = &signal_watch;
   sigemptyset(&w->ending);
   add_ending_signals(&w->ending);
   sigemptyset(&w->ignored);
   note_signals_ignored_at_start(&w->ignored);
   pthread_sigmask(SIG_BLOCK, &w->ending, nullptr);

   w->main_thread = pthread_self();
   sem_init(&w->taken, 0, 0);
   sem_init(&w->arrived, 0, 0);
   sem_init(&w->claimed, 0, 0);
   sem_init(&w->stopped, 0, 0);
   sem_init(&w->shut_down, 0, 0);
   struct sigaction hold = {};
   hold.sa_handler = hold_main_thread;
   sigemptyset(&hold.sa_mask);
   sigaction(stop_signal(), &hold, nullptr);
   pthread_t watcher;
   if (pthread_create(&watcher, nullptr, watch, nullptr) == 0)
      pthread_detach(watcher);
   handle_signals();
}

/* take_signals_from_allegro:
 *  After allegro_init, whose handlers replace the dispositions of the ending
 *  signals and of SIGABRT, SIGFPE, SIGILL and SIGSEGV: ours again, and
 *  SIG_IGN where it was.
 */
void take_signals_from_allegro(void)
{
   handle_signals();
}

int end_requested(void)
{
   return signal_watch.pending.load() != 0;
}

/* end_if_signalled:
 *  Where the main thread may stop (between polls, after a selector): once an
 *  ending signal has arrived, removes the file being written, restores the
 *  screen and ends the process by that signal. Returns only when none has.
 */
void end_if_signalled(void)
{
   const int sig = signal_watch.pending.load();
   if (!sig)
      return;
   if (!claim_shutdown(MAIN_SHUTDOWN)) {
      for (;;)
         pause(); /* the watching thread is ending the process */
   }
   abandon_unfinished_file();
   allegro_exit();
   end_by_signal(sig);
}
