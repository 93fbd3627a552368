/* The picture a thumbnail is made from, and the thumbnail itself.
 *
 * A thumbnail starts from the file's own colours, in true colour: a JPEG is
 * decoded straight to R, G, B at the DCT scale that just covers the
 * thumbnail (and turned as its EXIF orientation says), any other file is read
 * as the converter reads it and its pixels taken as R, G, B. The box filter
 * then runs over those samples, so that nothing goes through 256 colours on
 * the way. With --as-shown the thumbnail is of the viewer's 8-bit picture,
 * as the window shows it.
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

/* read_samples:
 *  The file read as a bitmap (its own colours, or as shown), then as R, G,
 *  B samples; --grey turns an 8-bit picture's palette grey, as the viewer's
 *  G key does, and a true-colour picture's pixels. 0, or 1 with the reason.
 */
static int read_samples(const CONVERT_REQUEST *request, const IMAGE_FORMAT *format,
                        const char *path, RGB_IMAGE *image, REASON *reason)
{
   PALETTE pal, grey_pal;
   memset(pal, 0, sizeof pal);
   BITMAP *bmp = request->as_shown ? load_image_as(format, path, pal, reason)
                                   : load_image_own_colours(format, path, pal, reason);
   if (!bmp) {
      image->samples = nullptr;
      return 1;
   }
   const RGB *used = pal;
   if (request->grey && bitmap_color_depth(bmp) == 8) {
      make_grey_palette(pal, grey_pal);
      used = grey_pal;
   } else if (request->grey) {
      turn_pixels_grey(bmp);
   }
   const int failed = bitmap_to_rgb_image(bmp, used, image);
   destroy_bitmap(bmp);
   if (failed) {
      destroy_rgb_image(image);
      refuse(reason, "%s", strerror(ENOMEM));
   }
   return failed;
}

/* thumbnail_source:
 *  The samples to scale, the size the thumbnail is of (the file's full
 *  size) and how to turn it afterwards. 0, or 1 with the reason.
 */
static int thumbnail_source(const CONVERT_REQUEST *request, const IMAGE_FORMAT *format,
                            const char *path, RGB_IMAGE *image, int *full_w, int *full_h,
                            int *orientation, REASON *reason)
{
   *orientation = UPRIGHT;
   int result = JPEG_THUMBNAIL_UNSCALED;
   if (!request->as_shown && strcmp(format->extension, "jpg") == 0)
      result = load_jpeg_for_thumbnail(path, request->thumbnail_size, image, full_w, full_h,
                                       orientation, reason);
   if (result == 0 && request->grey)
      turn_samples_grey(image);
   if (result == JPEG_THUMBNAIL_UNSCALED) {
      result = read_samples(request, format, path, image, reason);
      *full_w = image->w;
      *full_h = image->h;
   }
   return result;
}

int make_file_thumbnail(const CONVERT_REQUEST *request, const IMAGE_FORMAT *format,
                        const char *path, RGB_IMAGE *thumb, REASON *reason)
{
   thumb->w = thumb->h = 0;
   thumb->samples = nullptr;
   RGB_IMAGE image;
   int full_w = 0, full_h = 0, orientation = UPRIGHT;
   if (thumbnail_source(request, format, path, &image, &full_w, &full_h, &orientation, reason))
      return 1;
   int w, h;
   thumbnail_size(full_w, full_h, request->thumbnail_size, &w, &h);
   int failed = scale_rgb_image(&image, w, h, thumb, reason);
   destroy_rgb_image(&image);
   if (!failed && (failed = orient_rgb_image(thumb, orientation)) != 0)
      refuse(reason, "%s", strerror(ENOMEM));
   if (failed)
      destroy_rgb_image(thumb);
   return failed;
}
