/* The signal handling that every program of PIXSCOPE shares: which signals
 * end it cleanly, the ones that stay ignored, and the end by a signal.
 */
#include <csignal>

#include <pthread.h>
#include <unistd.h>

#include "files.h"

const int ENDING_SIGNALS[ENDING_SIGNAL_COUNT] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

/* What a shell reports for a process ended by a signal, less the number. */
static const int SHELL_SIGNAL_STATUS = 128;

void add_ending_signals(sigset_t *set)
{
   for (const int sig : ENDING_SIGNALS)
      sigaddset(set, sig);
}

/* The real-time signals are left out: they are a program's own to use. */
void note_signals_ignored_at_start(sigset_t *ignored)
{
   for (int sig = 1; sig < SIGRTMIN; sig++) {
      struct sigaction old;
      if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, nullptr, &old) == 0 &&
          old.sa_handler == SIG_IGN)
         sigaddset(ignored, sig);
   }
   sigaddset(ignored, SIGXFSZ);
}

void keep_signals_ignored(const sigset_t *ignored)
{
   for (int sig = 1; sig < SIGRTMIN; sig++) {
      if (sigismember(ignored, sig) == 1)
         signal(sig, SIG_IGN);
   }
}

void end_by_signal(int sig)
{
   signal(sig, SIG_DFL);
   sigset_t one;
   sigemptyset(&one);
   sigaddset(&one, sig);
   pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
   raise(sig);
   _exit(SHELL_SIGNAL_STATUS + sig);
}
