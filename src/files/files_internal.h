/* What the files library's own files share, and its tests may use. */
#ifndef PIXSCOPE_FILES_INTERNAL_H
#define PIXSCOPE_FILES_INTERNAL_H

#include <climits>

#include <signal.h>
#include <sys/types.h>

#include "files.h"

/* A file open for writing and the name it was made under: its folder's
 * descriptor and its name there. The descriptor is what is written; the name
 * is only checked, renamed and removed, and only while it still holds the
 * descriptor's own file (device and inode), so that nothing another user
 * put in its place is ever touched. */
struct NAMED_FILE {
   int folder;              /* O_PATH descriptor of the folder */
   char name[NAME_MAX + 1]; /* the name in it */
   int fd;
   dev_t dev;
   ino_t ino;
};

/* 1 while the name still holds the file (no link followed). */
int still_named(const NAMED_FILE *file);
/* Removes the name if it still holds the file. */
void remove_if_still_named(const NAMED_FILE *file);

/* unfinished_file.cpp: the file being written, removed by a process on its
 * way out. A file is made between begin_unfinished and mark_unfinished (or
 * cancel_unfinished when it could not be); a process ending meanwhile waits
 * for that step, so that no file is made without being recorded. Both refuse
 * (ECANCELED) once writes are abandoned. */
struct UNFINISHED_STEP {
   sigset_t old_mask; /* the thread's signal mask before the step */
};
int begin_unfinished(UNFINISHED_STEP *step, REASON *reason);
int mark_unfinished(UNFINISHED_STEP *step, const NAMED_FILE *file, REASON *reason);
void cancel_unfinished(UNFINISHED_STEP *step);
void mark_finished(void);
int writes_abandoned(REASON *reason);

#endif
