/* What the files library's own files share, and its tests may use. */
#ifndef PIXSCOPE_FILES_INTERNAL_H
#define PIXSCOPE_FILES_INTERNAL_H

#include <climits>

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
 * way out. mark_unfinished refuses (ECANCELED) once writes are abandoned. */
int mark_unfinished(const NAMED_FILE *file, REASON *reason);
void mark_finished(void);
int writes_abandoned(REASON *reason);

#endif
