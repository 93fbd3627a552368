/* Helpers shared by the reader tests: temporary folders, files written byte by
 * byte, the reference tools run through the shell, and the image files those
 * tools write, read back for comparison. */
#ifndef PIXSCOPE_READER_FIXTURES_H
#define PIXSCOPE_READER_FIXTURES_H

#include <string>
#include <vector>

using BYTES = std::vector<unsigned char>;

/* A folder under /tmp, removed again by remove_temp_dir. */
std::string make_temp_dir(const char *what);
void remove_temp_dir(const std::string &dir);

bool write_file(const std::string &path, const BYTES &bytes);
BYTES read_file(const std::string &path);

/* Runs a shell command; true when it exits with status 0. */
bool run(const std::string &command);

/* The number of file descriptors the process has open. */
int open_fd_count();

/* Standard error, captured at the descriptor level while one is alive. */
struct STDERR_CAPTURE {
   int saved_fd = -1;
   std::string path;
};
bool start_stderr_capture(STDERR_CAPTURE *capture, const std::string &path);
std::string stop_stderr_capture(STDERR_CAPTURE *capture);

/* An 8-bit image as the reference tools see it: samples per pixel, rows top
 * first, and for a palette image its colour map (r, g, b per entry). */
struct TOOL_IMAGE {
   int w = 0, h = 0, channels = 0;
   BYTES samples;
   BYTES colormap;
};

/* A binary PPM (channels 3) or PGM (channels 1). */
bool write_pnm(const std::string &path, const TOOL_IMAGE &image);
bool read_pnm(const std::string &path, TOOL_IMAGE *image);

/* An uncompressed 8-bit BMP as djpeg -bmp writes it. */
bool read_bmp8(const std::string &path, TOOL_IMAGE *image);

/* A colourful test picture with smooth and sharp parts. */
TOOL_IMAGE pattern_image(int w, int h);

/* A four-component Adobe CMYK JPEG written through libjpeg. */
bool write_cmyk_jpeg(const std::string &path, int w, int h);

/* The colour space that libjpeg's header reading finds in a file, or -1. */
int jpeg_colour_space(const std::string &path);

#endif
