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

/* Exit statuses. A failure outweighs damage. */
static const int STATUS_OK = 0;
static const int STATUS_FAILED = 1;
static const int STATUS_USAGE = 2;
static const int STATUS_DAMAGED = 3; /* all written, but an input was damaged */

/* The name that stands for standard input or output. */
static const char STANDARD_STREAM[] = "-";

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
   int grey;       /* 1: the viewer's grey palette is written */
   int as_shown;   /* 1: the viewer's 8-bit picture, not the file's own colours */
   int no_clobber; /* 1: an existing output is left as it is */
   int quality;    /* JPEG quality, 1..100 */
   int jobs;       /* --jobs: files at a time in a batch; 0: one per usable core */
   int thumbnail_size;
   const IMAGE_FORMAT *to_format; /* --to: a batch's format, or standard output's */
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

/* thumbnail_source.cpp: the thumbnail of the file at path, read by format's
 * reader, at request's size, with its --grey and --as-shown. 0, or 1 with
 * the reason; a damaged file's damage is noted and still gives 0. */
int make_file_thumbnail(const CONVERT_REQUEST *request, const IMAGE_FORMAT *format,
                        const char *path, RGB_IMAGE *thumb, REASON *reason);

/* jobs.cpp: jobs 0 to count - 1, each run on its own in one of up to
 * workers worker processes (here, for one). run gives a job's result and
 * writes its messages on standard error; done is called here for each job in
 * order, with that result and those messages, or with lost_result and lost 1
 * when its worker ended before it finished. usable_cores is the number of cores this process may
 * run on; end_workers, for an ending signal's handler, ends every worker by the signal and waits
 * for it. */
typedef int (*JOB_PROC)(int index, void *context);
typedef void (*JOB_DONE_PROC)(int index, int result, const std::string &messages, int lost,
                              void *context);
struct JOBS {
   int count;
   int workers;
   JOB_PROC run;
   JOB_DONE_PROC done;
   void *context;
   int lost_result;
};
void run_jobs(const JOBS *jobs);
int usable_cores(void);
void end_workers(int sig);

#endif
