/* libFuzzer target for the thumbnails' JPEG path: each input is a JPEG file
 * decoded for a thumbnail (at the DCT scale its size picks, 16 to 271 from the
 * input's length, so that every scale gets its turn), scaled and turned as
 * its EXIF orientation says; and the same bytes read as EXIF data of their
 * own, so that the orientation reader meets any bytes, not only those that
 * libjpeg keeps as an APP1 marker.
 */
#include "formats_internal.h"
#include "fuzz_input.h"

static const int LEAST_SIZE = 16;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   start_allegro();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   (void)exif_orientation(data, size);
   const char *file = input_as_file(data, size);
   const int thumb_size = LEAST_SIZE + static_cast<int>(size & 255);
   RGB_IMAGE image, thumb;
   int w = 0, h = 0, orientation = 1;
   if (load_jpeg_for_thumbnail(file, thumb_size, &image, &w, &h, &orientation, nullptr) != 0)
      return 0;
   int tw, th;
   thumbnail_size(w, h, thumb_size, &tw, &th);
   if (scale_rgb_image(&image, tw, th, &thumb, nullptr) == 0) {
      orient_rgb_image(&thumb, orientation);
      destroy_rgb_image(&thumb);
   }
   destroy_rgb_image(&image);
   return 0;
}
