/* The limits every JPEG decode of the library keeps, whether of a JPEG file
 * or of one inside a BMP. Inside the formats library only. */
#ifndef PIXSCOPE_JPEG_LIMITS_H
#define PIXSCOPE_JPEG_LIMITS_H

#include "formats_internal.h"

/* libjpeg's own memory, a second guard behind the size check: room for its
   whole-image buffers at MOST_IMAGE_PIXELS (a progressive file's coefficients,
   three components of 64 two-byte coefficients per 8 x 8 block, and the
   two-pass quantizer's three samples a pixel), and a little for the rest.
   Beyond it libjpeg would need a backing store, which it does not have, and
   fails. */
constexpr long JPEG_MEMORY_PER_PIXEL = 3 * 2 + 3;
constexpr long JPEG_MEMORY_SLACK = 64L << 20;
constexpr long JPEG_MEMORY_LIMIT = MOST_IMAGE_PIXELS * JPEG_MEMORY_PER_PIXEL + JPEG_MEMORY_SLACK;

/* A progressive file may repeat its scans without end, and libjpeg decodes
   every one of them again over the whole image: a few kilobytes of repeated
   scans cost seconds. Encoders write about ten scans (libjpeg's progressive
   script has ten, a script of one's own rarely twenty); a file with more than
   this many is refused. */
constexpr int MOST_SCANS = 100;

#endif
