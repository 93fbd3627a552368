/* pixscope-convert: screenshots out to PNG and the viewer's other formats,
 * one file, a batch, or a thumbnail, with no display. This header is what the
 * converter's files share.
 */
#ifndef PIXSCOPE_CONVERT_H
#define PIXSCOPE_CONVERT_H

#include <string>
#include <vector>

#include "formats.h"

/* The name its messages begin with. */
static const char PROGRAM[] = "pixscope-convert";

/* Exit statuses. */
static const int STATUS_OK = 0;
static const int STATUS_FAILED = 1;
static const int STATUS_USAGE = 2;

static const int DEFAULT_QUALITY = JPEG_SAVE_QUALITY; /* as the viewer's J */

enum CONVERT_MODE {
   MODE_SINGLE,    /* INPUT OUTPUT */
   MODE_BATCH,     /* --to FORMAT --dir DIR INPUT... */
   MODE_THUMBNAIL, /* --thumbnail SIZE INPUT OUTPUT */
   MODE_HELP,
   MODE_VERSION,
};

/* What the command line asks for. */
struct CONVERT_REQUEST {
   CONVERT_MODE mode;
   int grey;    /* 1: the viewer's grey palette is written */
   int quality; /* JPEG quality, 1..100 */
   int thumbnail_size;
   const IMAGE_FORMAT *batch_format; /* MODE_BATCH: the --to format */
   std::string batch_dir;
   std::vector<std::string> operands; /* the file names, in order */
};

/* arguments.cpp: 0 with the request filled, or STATUS_USAGE with the problem
 * in words. */
int parse_arguments(int argc, const char *const *argv, CONVERT_REQUEST *request,
                    std::string *problem);
extern const char USAGE_TEXT[];
extern const char HELP_TEXT[];

/* convert.cpp: each returns the exit status. */
int start_headless(void);
int convert_single(const CONVERT_REQUEST *request);
int convert_batch(const CONVERT_REQUEST *request);
int convert_thumbnail(const CONVERT_REQUEST *request);

#endif
