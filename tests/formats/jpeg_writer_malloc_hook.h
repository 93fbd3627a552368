/* A hook on malloc for the JPEG writer tests: the test executable is linked
 * with --wrap=malloc, so that the calls made by our own code (not those inside
 * libjpeg or Allegro, which are shared libraries) pass through here. */
#ifndef PIXSCOPE_JPEG_WRITER_MALLOC_HOOK_H
#define PIXSCOPE_JPEG_WRITER_MALLOC_HOOK_H

#include <cstddef>

/* From now on, malloc of exactly this many bytes fails; 0 turns that off. */
void fail_malloc_of_size(size_t size);

#endif
