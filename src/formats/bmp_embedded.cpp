/* BMPs that hold a whole JPEG or PNG file as their pixels (compression 4 and
 * 5 of a Windows header, written by printer drivers and a few converters):
 * the file inside is decoded with libjpeg or libpng, from memory, into the
 * 24-bit form Allegro's reader takes. The JPEG decode keeps the JPEG
 * reader's limits; a fatal libjpeg error comes back here by a longjmp, so
 * nothing with a destructor lives in decode_jpeg.
 */
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include "bmp_layout.h"
#include "formats_internal.h"
#include "jpeg_limits.h"

static const int RGB_BITS = 24, RGB_BYTES = 3;

struct EMBEDDED_ERROR_MGR {
   jpeg_error_mgr pub; /* first, so that cinfo->err addresses the record */
   jmp_buf setjmp_buffer;
   char message[JMSG_LENGTH_MAX];
};

static void embedded_error_exit(j_common_ptr cinfo)
{
   EMBEDDED_ERROR_MGR *err = reinterpret_cast<EMBEDDED_ERROR_MGR *>(cinfo->err);
   cinfo->err->format_message(cinfo, err->message);
   longjmp(err->setjmp_buffer, 1);
}

/* embedded_message:
 *  A JPEG inside that ends early is cut short, not a picture to show;
 *  libjpeg's other warnings are let pass, as the JPEG reader lets them.
 */
static void embedded_message(j_common_ptr cinfo, int level)
{
   if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
      cinfo->err->error_exit(cinfo);
}

static void embedded_limit_scans(j_common_ptr cinfo)
{
   const j_decompress_ptr dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
   if (dinfo->input_scan_number > MOST_SCANS) {
      EMBEDDED_ERROR_MGR *err = reinterpret_cast<EMBEDDED_ERROR_MGR *>(cinfo->err);
      strcpy(err->message, "more than 100 scans");
      longjmp(err->setjmp_buffer, 1);
   }
}

/* size_is_allowed:
 *  Within the readers' limit, and, since a JPEG or PNG of a few hundred
 *  bytes may stand for a picture of any size, within RLE's bound on a
 *  picture decoded at 24 bits.
 */
static int size_is_allowed(long long w, long long h, const char *kind, REASON *reason)
{
   if (w <= 0 || h <= 0 || w * h > MOST_IMAGE_PIXELS) {
      refuse_claimed_size(reason, w, h);
      return 0;
   }
   return stand_in_size_is_allowed(w, h, RGB_BYTES, kind, reason);
}

static void refuse_unreadable(REASON *reason, const char *inside, const char *why)
{
   refuse(reason, "the %s inside the BMP cannot be read: %s", inside, why);
}

static int decode_jpeg(const unsigned char *bytes, size_t size, BMP_OUTPUT *out, REASON *reason)
{
   jpeg_decompress_struct cinfo;
   EMBEDDED_ERROR_MGR jerr;
   jpeg_progress_mgr progress = {};
   progress.progress_monitor = embedded_limit_scans;
   cinfo.err = jpeg_std_error(&jerr.pub);
   jerr.pub.error_exit = embedded_error_exit;
   jerr.pub.emit_message = embedded_message;
   jerr.message[0] = '\0';
   if (setjmp(jerr.setjmp_buffer)) {
      jpeg_destroy_decompress(&cinfo);
      free(out->file);
      out->file = nullptr;
      refuse_unreadable(reason, "JPEG", jerr.message);
      return 0;
   }
   jpeg_create_decompress(&cinfo);
   cinfo.mem->max_memory_to_use = JPEG_MEMORY_LIMIT;
   cinfo.progress = &progress;
   jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
   jpeg_read_header(&cinfo, TRUE);
   if (!size_is_allowed(cinfo.image_width, cinfo.image_height, "JPEG inside the BMP", reason)) {
      jpeg_destroy_decompress(&cinfo);
      return 0;
   }
   if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
      jpeg_destroy_decompress(&cinfo);
      refuse_layout(reason, "a CMYK JPEG inside a BMP");
      return 0;
   }
   cinfo.out_color_space = JCS_EXT_BGR;
   jpeg_start_decompress(&cinfo);
   if (!start_bmp_output(out, cinfo.output_width, cinfo.output_height, RGB_BITS, nullptr, 0,
                         reason)) {
      jpeg_destroy_decompress(&cinfo);
      return 0;
   }
   while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = output_row(out, cinfo.output_scanline);
      jpeg_read_scanlines(&cinfo, &row, 1);
   }
   jpeg_finish_decompress(&cinfo);
   jpeg_destroy_decompress(&cinfo);
   return 1;
}

/* decode_png:
 *  Through libpng's simplified reader, which reports its errors in the
 *  record; alpha, if any, is read and left out.
 */
static int decode_png(const unsigned char *bytes, size_t size, BMP_OUTPUT *out, REASON *reason)
{
   png_image image;
   memset(&image, 0, sizeof image);
   image.version = PNG_IMAGE_VERSION;
   if (!png_image_begin_read_from_memory(&image, bytes, size)) {
      refuse_unreadable(reason, "PNG", image.message);
      return 0;
   }
   if (!size_is_allowed(image.width, image.height, "PNG inside the BMP", reason)) {
      png_image_free(&image);
      return 0;
   }
   image.format = PNG_FORMAT_BGRA;
   const size_t stride = static_cast<size_t>(image.width) * 4;
   unsigned char *bgra = static_cast<unsigned char *>(malloc(stride * image.height));
   if (!bgra || !start_bmp_output(out, image.width, image.height, RGB_BITS, nullptr, 0, reason)) {
      if (!bgra)
         refuse_no_memory(reason);
      free(bgra);
      png_image_free(&image);
      return 0;
   }
   if (!png_image_finish_read(&image, nullptr, bgra, static_cast<png_int_32>(stride), nullptr)) {
      refuse_unreadable(reason, "PNG", image.message);
      free(bgra);
      free(out->file);
      out->file = nullptr;
      return 0;
   }
   for (png_uint_32 y = 0; y < image.height; y++) {
      unsigned char *o = output_row(out, y);
      const unsigned char *in = bgra + y * stride;
      for (png_uint_32 x = 0; x < image.width; x++)
         memcpy(o + x * RGB_BYTES, in + x * 4, RGB_BYTES);
   }
   free(bgra);
   return 1;
}

unsigned char *decode_embedded_image(const unsigned char *data, size_t size,
                                     const BMP_HEADER *header, size_t *out_size, REASON *reason)
{
   const size_t held = size - header->data_offset;
   if (header->image_size > held) {
      refuse(reason, "the %s inside the BMP is cut short",
             header->coding == CODING_JPEG ? "JPEG" : "PNG");
      return nullptr;
   }
   const size_t length = header->image_size ? header->image_size : held;
   const unsigned char *bytes = data + header->data_offset;
   BMP_OUTPUT out = {};
   const int decoded = header->coding == CODING_JPEG ? decode_jpeg(bytes, length, &out, reason)
                                                     : decode_png(bytes, length, &out, reason);
   if (!decoded) {
      free(out.file);
      return nullptr;
   }
   *out_size = out.size;
   return out.file;
}
