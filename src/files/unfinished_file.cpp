/* The file being written, for a process that ends before it is finished.
 *
 * A writer that ends the process (libjpeg's default error handler does), and
 * a signal that ends it, leave no temporary or partial new file behind: the
 * file is removed on the way out, from an exit hook or a signal handler, on
 * whichever thread. So it is reached from where no caller's state is: the one
 * record here, read only through calls that are safe in a signal handler.
 */
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <pthread.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_internal.h"

enum UNFINISHED_STATE { NOTHING_UNFINISHED, FILE_BEING_MADE, FILE_UNFINISHED, WRITES_ABANDONED };
static NAMED_FILE unfinished_file;
static std::atomic<int> unfinished_state{NOTHING_UNFINISHED};

int still_named(const NAMED_FILE *file)
{
   struct stat st;
   return fstatat(file->folder, file->name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          st.st_dev == file->dev && st.st_ino == file->ino;
}

/* Between the check and the removal another user who can write the folder
 * could still put a file of theirs there; they could remove that one
 * themselves, and in a sticky folder the removal of another's file is
 * refused to all but root. */
void remove_if_still_named(const NAMED_FILE *file)
{
   if (still_named(file))
      unlinkat(file->folder, file->name, 0);
}

/* How long a process on its way out waits for a file being made to be
 * recorded: a create and an fstat, so microseconds; the bound only keeps a
 * stuck file system from holding the end back. */
static const int MADE_WAIT_STEPS = 1000;
static const long MADE_WAIT_STEP_NS = 1000 * 1000;

/* Safe in a signal handler: nanosleep and the atomic are. The thread that
 * makes the file has the ending signals blocked meanwhile, so this never
 * waits on the thread it interrupted. */
void abandon_unfinished_file(void)
{
   for (int i = 0; i < MADE_WAIT_STEPS && unfinished_state.load() == FILE_BEING_MADE; i++) {
      struct timespec step = {0, MADE_WAIT_STEP_NS};
      nanosleep(&step, nullptr);
   }
   if (unfinished_state.exchange(WRITES_ABANDONED) == FILE_UNFINISHED)
      remove_if_still_named(&unfinished_file);
}

static void remove_unfinished_file_at_exit(void)
{
   abandon_unfinished_file();
}

int writes_abandoned(REASON *reason)
{
   if (unfinished_state.load() != WRITES_ABANDONED)
      return 0;
   refuse_errno(reason, ECANCELED);
   return 1;
}

int begin_unfinished(UNFINISHED_STEP *step, REASON *reason)
{
   static int cleanup_installed = 0;
   if (!cleanup_installed) {
      atexit(remove_unfinished_file_at_exit);
      cleanup_installed = 1;
   }
   sigset_t ending;
   sigemptyset(&ending);
   add_ending_signals(&ending);
   pthread_sigmask(SIG_BLOCK, &ending, &step->old_mask);
   int expected = NOTHING_UNFINISHED;
   if (unfinished_state.compare_exchange_strong(expected, FILE_BEING_MADE))
      return 0;
   pthread_sigmask(SIG_SETMASK, &step->old_mask, nullptr);
   refuse_errno(reason, ECANCELED);
   return 1;
}

int mark_unfinished(UNFINISHED_STEP *step, const NAMED_FILE *file, REASON *reason)
{
   unfinished_file = *file;
   int expected = FILE_BEING_MADE;
   const int marked = unfinished_state.compare_exchange_strong(expected, FILE_UNFINISHED);
   pthread_sigmask(SIG_SETMASK, &step->old_mask, nullptr);
   if (marked)
      return 0;
   refuse_errno(reason, ECANCELED);
   return 1;
}

void cancel_unfinished(UNFINISHED_STEP *step)
{
   int expected = FILE_BEING_MADE;
   unfinished_state.compare_exchange_strong(expected, NOTHING_UNFINISHED);
   pthread_sigmask(SIG_SETMASK, &step->old_mask, nullptr);
}

void mark_finished(void)
{
   int expected = FILE_UNFINISHED;
   unfinished_state.compare_exchange_strong(expected, NOTHING_UNFINISHED);
}
