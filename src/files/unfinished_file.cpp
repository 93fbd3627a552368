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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_internal.h"

enum UNFINISHED_STATE { NOTHING_UNFINISHED, FILE_UNFINISHED, WRITES_ABANDONED };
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

void abandon_unfinished_file(void)
{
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

int mark_unfinished(const NAMED_FILE *file, REASON *reason)
{
   static int cleanup_installed = 0;
   if (!cleanup_installed) {
      atexit(remove_unfinished_file_at_exit);
      cleanup_installed = 1;
   }
   if (unfinished_state.load() == NOTHING_UNFINISHED) {
      unfinished_file = *file;
      int expected = NOTHING_UNFINISHED;
      if (unfinished_state.compare_exchange_strong(expected, FILE_UNFINISHED))
         return 0;
   }
   refuse_errno(reason, ECANCELED);
   return 1;
}

void mark_finished(void)
{
   int expected = FILE_UNFINISHED;
   unfinished_state.compare_exchange_strong(expected, NOTHING_UNFINISHED);
}
