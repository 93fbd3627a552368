/* libjpeg data source that reads a PACKFILE in 4096-byte blocks, in the manner
 * of libjpeg's own stdio source. It never suspends: at the end of the data it
 * warns once per decode (libjpeg counts later warnings) and hands libjpeg a
 * fake EOI marker, so that a file cut short still decodes.
 */
#include "jpeg_source.h"

#include <jerror.h>

static const int INPUT_BLOCK_SIZE = 4096;

struct PACKFILE_SOURCE_MGR {
   jpeg_source_mgr pub; /* first, so that cinfo->src addresses the record */
   PACKFILE *infile;    /* not owned */
   JOCTET *buffer;      /* INPUT_BLOCK_SIZE bytes, permanent pool */
   boolean start_of_file;
};

static PACKFILE_SOURCE_MGR *source_of(j_decompress_ptr cinfo)
{
   return reinterpret_cast<PACKFILE_SOURCE_MGR *>(cinfo->src);
}

static void init_source(j_decompress_ptr cinfo)
{
   source_of(cinfo)->start_of_file = TRUE;
}

/* fill_input_buffer:
 *  Reads the next block. No data at all is libjpeg's "Empty input file"
 *  error; no more data after some is the "Premature end of JPEG file" warning
 *  and an EOI marker in place of the missing rest.
 */
static boolean fill_input_buffer(j_decompress_ptr cinfo)
{
   PACKFILE_SOURCE_MGR *src = source_of(cinfo);
   long n = pack_fread(src->buffer, INPUT_BLOCK_SIZE, src->infile);
   if (n <= 0) {
      if (src->start_of_file)
         ERREXIT(cinfo, JERR_INPUT_EMPTY);
      WARNMS(cinfo, JWRN_JPEG_EOF);
      src->buffer[0] = static_cast<JOCTET>(0xFF);
      src->buffer[1] = static_cast<JOCTET>(JPEG_EOI);
      n = 2;
   }
   src->pub.next_input_byte = src->buffer;
   src->pub.bytes_in_buffer = static_cast<size_t>(n);
   src->start_of_file = FALSE;
   return TRUE;
}

/* skip_input_data:
 *  Skips num_bytes, refilling as often as needed (with the same warning and
 *  fake marker at the end of the data).
 */
static void skip_input_data(j_decompress_ptr cinfo, long num_bytes)
{
   if (num_bytes <= 0)
      return;
   jpeg_source_mgr *pub = cinfo->src;
   while (num_bytes > static_cast<long>(pub->bytes_in_buffer)) {
      num_bytes -= static_cast<long>(pub->bytes_in_buffer);
      fill_input_buffer(cinfo);
   }
   pub->next_input_byte += num_bytes;
   pub->bytes_in_buffer -= static_cast<size_t>(num_bytes);
}

/* The reader closes the stream itself. */
static void term_source(j_decompress_ptr) {}

/* jpeg_packfile_src:
 *  Installs the data source, allocating it from libjpeg's permanent pool the
 *  first time (libjpeg frees it in jpeg_destroy_decompress).
 */
void jpeg_packfile_src(j_decompress_ptr cinfo, PACKFILE *infile)
{
   if (!cinfo->src) {
      j_common_ptr common = reinterpret_cast<j_common_ptr>(cinfo);
      PACKFILE_SOURCE_MGR *src = static_cast<PACKFILE_SOURCE_MGR *>(
         cinfo->mem->alloc_small(common, JPOOL_PERMANENT, sizeof(PACKFILE_SOURCE_MGR)));
      src->buffer = static_cast<JOCTET *>(
         cinfo->mem->alloc_small(common, JPOOL_PERMANENT, INPUT_BLOCK_SIZE * sizeof(JOCTET)));
      cinfo->src = &src->pub;
   }
   PACKFILE_SOURCE_MGR *src = source_of(cinfo);
   src->pub.init_source = init_source;
   src->pub.fill_input_buffer = fill_input_buffer;
   src->pub.skip_input_data = skip_input_data;
   src->pub.resync_to_restart = jpeg_resync_to_restart;
   src->pub.term_source = term_source;
   src->infile = infile;
   src->pub.bytes_in_buffer = 0;
   src->pub.next_input_byte = nullptr;
}
