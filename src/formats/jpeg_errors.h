/* The error manager of every JPEG decode of the library: libjpeg's fatal
 * error becomes the caller's refusal and jumps back to the decode's recovery
 * point; a warning (corrupt data, a file cut short) is the picture's damage,
 * the first one kept; a file of more than MOST_SCANS scans ends as a fatal
 * error does. Inside the formats library only. */
#ifndef PIXSCOPE_JPEG_ERRORS_H
#define PIXSCOPE_JPEG_ERRORS_H

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "formats_internal.h"

struct JPEG_READ_ERROR_MGR {
   jpeg_error_mgr pub; /* first, so that cinfo->err addresses the record */
   jmp_buf setjmp_buffer;
   REASON *reason; /* the caller's; NULL when not asked for */
};

void jpeg_read_error_exit(j_common_ptr cinfo);
/* For emit_message: trace messages are dropped, as libjpeg's own handler
   does at its default trace level. */
void jpeg_read_note_warning(j_common_ptr cinfo, int msg_level);
/* For a progress monitor's progress_monitor. */
void jpeg_read_limit_scans(j_common_ptr cinfo);

#endif
