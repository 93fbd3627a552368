/*
 * libjpeg callbacks that put its messages into the caller's REASON, found by casting cinfo->err
 * back to the enclosing record, so err must point at that record's pub.
 */
#include "jpeg_errors.h"

#include "jpeg_limits.h"

static JPEG_READ_ERROR_MGR *manager_of(j_common_ptr cinfo)
{
   return reinterpret_cast<JPEG_READ_ERROR_MGR *>(cinfo->err);
}

void jpeg_read_error_exit(j_common_ptr cinfo)
{
   char message[JMSG_LENGTH_MAX];
   cinfo->err->format_message(cinfo, message);
   refuse(manager_of(cinfo)->reason, "%s", message);
   // libjpeg requires that error_exit never returns; setjmp must already have run in a frame still
   // active.
   longjmp(manager_of(cinfo)->setjmp_buffer, 1);
}

void jpeg_read_note_warning(j_common_ptr cinfo, int msg_level)
{
   if (msg_level >= 0)
      return;
   char message[JMSG_LENGTH_MAX];
   cinfo->err->format_message(cinfo, message);
   note_damage(manager_of(cinfo)->reason, "%s", message);
   // libjpeg's own emit_message keeps this count, so its replacement must too.
   cinfo->err->num_warnings++;
}

void jpeg_read_limit_scans(j_common_ptr cinfo)
{
   const j_decompress_ptr dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
   // Scans count from 1: number 100 passes, 101 is refused.
   if (dinfo->input_scan_number > MOST_SCANS) {
      refuse_layout(manager_of(cinfo)->reason, "a JPEG of more than %d scans", MOST_SCANS);
      cinfo->err->error_exit(cinfo);
   }
}
