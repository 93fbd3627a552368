/* libjpeg data source over an Allegro packed-file stream. */
#ifndef PIXSCOPE_JPEG_SOURCE_H
#define PIXSCOPE_JPEG_SOURCE_H

#include <cstdio>

#include <allegro.h>
#include <jpeglib.h>

/* Installs the source on a decompressor before jpeg_read_header. The stream
 * stays the caller's: it is closed after jpeg_destroy_decompress. */
void jpeg_packfile_src(j_decompress_ptr cinfo, PACKFILE *infile);

#endif
