/* The picture a thumbnail is made from, and the thumbnail itself.
 *
 * A thumbnail starts from the file's own values: a JPEG is decoded straight
 * to R, G, B at the DCT scale that just covers the thumbnail (and turned as
 * its EXIF orientation says), any other file is read as the converter reads
 * it, a palette picture's pixels taken through its 8-bit entries. The box
 * filter then runs over those samples, so that nothing goes through 256
 * colours on the way. With --as-shown the thumbnail is of the viewer's 8-bit
 * picture, as the window shows it.
 */
#include <cerrno>
#include <cstring>

#include "convert.h"

static const int UPRIGHT = 1;

/* turn_samples_grey:
 *  --grey for a decoded JPEG: each pixel its grey level, as turn_pixels_grey
 *  gives a true-colour bitmap's.
 */
static void turn_samples_grey(RGB_IMAGE *image)
{
   const size_t pixels = static_cast<size_t>(image->w) * static_cast<size_t>(image->h);
   for (size_t p = 0; p < pixels; p++) {
      unsigned char *s = image->samples + RGB_SAMPLES * p;
      const int grey = grey_level(s[0], s[1], s[2]);
      s[0] = s[1] = s[2] = static_cast<unsigned char>(grey);
   }
}

/* read_thumbnail:
 *  With --as-shown, the viewer's 8-bit picture through its palette's screen
 *  colours (grey ones with --grey, as its G key shows); else the file's
 *  picture in its own values (grey with --grey). 0, or 1 with the reason.
 */
static int read_thumbnail(const CONVERT_REQUEST *request, const IMAGE_FORMAT *format,
                          const char *path, RGB_IMAGE *thumb, REASON *reason)
{
   if (!request->as_shown) {
      FILE_PICTURE picture;
      if (read_file_picture(format, path, &picture, reason) != 0)
         return 1;
      if (request->grey)
         turn_picture_grey(&picture);
      const int failed = make_picture_thumbnail(&picture, request->thumbnail_size, thumb, reason);
      release_file_picture(&picture);
      return failed;
   }
   PALETTE pal, grey_pal;
   memset(pal, 0, sizeof pal);
   BITMAP *bmp = load_image_as(format, path, pal, reason);
   if (!bmp)
      return 1;
   if (request->grey)
      make_grey_palette(pal, grey_pal);
   const int failed =
      make_thumbnail(bmp, request->grey ? grey_pal : pal, request->thumbnail_size, thumb, reason);
   destroy_bitmap(bmp);
   return failed;
}

/* jpeg_thumbnail:
 *  A JPEG's thumbnail from its decode at the DCT scale that covers it, or
 *  JPEG_THUMBNAIL_UNSCALED where the full reader is needed. *orientation is
 *  the file's EXIF orientation in either case.
 */
static int jpeg_thumbnail(const CONVERT_REQUEST *request, const char *path, RGB_IMAGE *thumb,
                          int *orientation, REASON *reason)
{
   RGB_IMAGE image;
   int full_w = 0, full_h = 0;
   const int result = load_jpeg_for_thumbnail(path, request->thumbnail_size, &image, &full_w,
                                              &full_h, orientation, reason);
   if (result != 0)
      return result;
   if (request->grey)
      turn_samples_grey(&image);
   int w, h;
   thumbnail_size(full_w, full_h, request->thumbnail_size, &w, &h);
   const int failed = scale_rgb_image(&image, w, h, thumb, reason);
   destroy_rgb_image(&image);
   return failed;
}

int make_file_thumbnail(const CONVERT_REQUEST *request, const IMAGE_FORMAT *format,
                        const char *path, RGB_IMAGE *thumb, REASON *reason)
{
   thumb->w = thumb->h = 0;
   thumb->samples = nullptr;
   int orientation = UPRIGHT;
   int failed = JPEG_THUMBNAIL_UNSCALED;
   if (!request->as_shown &&
       (strcmp(format->extension, "jpg") == 0 || strcmp(format->extension, "jpeg") == 0))
      failed = jpeg_thumbnail(request, path, thumb, &orientation, reason);
   if (failed == JPEG_THUMBNAIL_UNSCALED)
      failed = read_thumbnail(request, format, path, thumb, reason);
   if (!failed && orient_rgb_image(thumb, orientation) != 0) {
      refuse_errno(reason, ENOMEM);
      failed = 1;
   }
   if (failed)
      destroy_rgb_image(thumb);
   return failed;
}
