/* Helpers of the reader tests: open descriptors, standard error captured,
 * the BMP files djpeg writes read back, a test picture and JPEG files that
 * the reference tools do not write. */
#ifndef PIXSCOPE_READER_FIXTURES_H
#define PIXSCOPE_READER_FIXTURES_H

#include <string>

#include "test_support.h"

/* The number of file descriptors the process has open. */
int open_fd_count();

/* Standard error, captured at the descriptor level while one is alive. */
struct STDERR_CAPTURE {
   int saved_fd = -1;
   std::string path;
};
bool start_stderr_capture(STDERR_CAPTURE *capture, const std::string &path);
std::string stop_stderr_capture(STDERR_CAPTURE *capture);

/* An uncompressed 8-bit BMP as djpeg -bmp writes it. */
bool read_bmp8(const std::string &path, TEST_IMAGE *image);

/* A colourful test picture with smooth and sharp parts. */
TEST_IMAGE pattern_image(int w, int h);

/* A four-component Adobe CMYK JPEG written through libjpeg. */
bool write_cmyk_jpeg(const std::string &path, int w, int h);

/* The colour space that libjpeg's header reading finds in a file, or -1. */
int jpeg_colour_space(const std::string &path);

#endif
