/* pixscope-open: the viewer started on files, as a file manager starts it,
 * stepping through a list of them. This header is what its parts (and its
 * tests) may use of each other; below it is the viewer's app.h.
 */
#ifndef PIXSCOPE_OPEN_H
#define PIXSCOPE_OPEN_H

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "app.h"

/* file_list.cpp: the files to step through. */
enum SOURCE_KIND {
   NAMED_FILE,      /* a file named among several: kept until it has gone */
   NAMED_FOLDER,    /* a folder named: its readable files, read again each time */
   FILE_AND_FOLDER, /* the one file named: it, and its folder's readable files */
};
struct LIST_SOURCE {
   SOURCE_KIND kind;
   char *path;  /* absolute, from malloc */
   char *given; /* as the user gave it, for messages; from malloc */
};
struct FILE_LIST {
   LIST_SOURCE *sources;
   int source_count;
   char **paths; /* absolute, each from malloc */
   char **names; /* beside each path, the name as given: a folder's file under
                    the folder as given, or bare where a FILE had no folder */
   int count;
};
int make_absolute_path(const char *path, char *out);
int natural_compare(const char *a, const char *b);
int is_listed_picture(const char *path);
int make_file_list(FILE_LIST *list, char *const *paths, const char *const *given, int count);
int read_file_list(FILE_LIST *list);
int find_in_list(const FILE_LIST *list, const char *path);
void free_file_list(FILE_LIST *list);

/* decode_ahead.cpp: the next file decoded while a picture is shown. */
struct DECODE_AHEAD {
   std::thread worker;
   std::mutex lock; /* over all below */
   std::condition_variable wake, done;
   char path[PATH_BUFFER_SIZE]; /* the file asked for */
   unsigned generation;         /* counts the askings and drops */
   int asked, busy, ready, ending;
   DECODED_PICTURE picture; /* when ready */
   struct stat identity;    /* of the stream picture was decoded from */
};
void start_decode_ahead(DECODE_AHEAD *ahead);
void decode_ahead(DECODE_AHEAD *ahead, const char *path);
void drop_decoded_ahead(DECODE_AHEAD *ahead);
int take_decoded_ahead(DECODE_AHEAD *ahead, const char *path, DECODED_PICTURE *picture);
void end_decode_ahead(DECODE_AHEAD *ahead);

/* browse.cpp: the viewer on the list, until it ends; the exit status. */
int browse(FILE_LIST *list, int first, const PICTURE_VIEW *view);

#endif
