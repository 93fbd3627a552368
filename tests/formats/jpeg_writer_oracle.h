/* Helpers of the JPEG writer tests: netpbm images for cjpeg, runs of
 * libjpeg-turbo's cjpeg and djpeg, and a look at a JPEG file's frame header.
 */
#ifndef PIXSCOPE_JPEG_WRITER_ORACLE_H
#define PIXSCOPE_JPEG_WRITER_ORACLE_H

#include <string>
#include <vector>

/* An image of 8-bit samples, rows top down, `components` (1 or 3) per pixel. */
struct SAMPLE_IMAGE {
   int w = 0, h = 0, components = 0;
   std::vector<unsigned char> samples;
};

/* What the first frame header (SOFn) of a JPEG file says. */
struct JPEG_FRAME {
   bool found = false;
   int marker = 0; /* 0xC0 for a baseline frame */
   int precision = 0, w = 0, h = 0, components = 0;
   bool jfif = false; /* an APP0 "JFIF" segment came first */
};

std::vector<unsigned char> read_file_bytes(const std::string &path);
bool file_exists(const std::string &path);

/* Writes a PGM (one component) or PPM (three components). */
bool write_pnm(const std::string &path, const SAMPLE_IMAGE &image);

/* Reads a binary PGM or PPM as djpeg writes it; components is 0 on failure. */
SAMPLE_IMAGE read_pnm(const std::string &path);

/* Runs a program found on PATH with the given arguments; returns its exit
 * status, or -1 when it could not be run or did not exit normally. */
int run_tool(const std::vector<std::string> &args);

/* cjpeg on a netpbm file with extra switches; the JPEG file's bytes, or
 * nothing when cjpeg failed. */
std::vector<unsigned char> cjpeg_bytes(const std::string &pnm, const std::string &jpeg,
                                       const std::vector<std::string> &switches);

/* djpeg -pnm on a JPEG file. */
SAMPLE_IMAGE djpeg_samples(const std::string &jpeg, const std::string &pnm);

JPEG_FRAME read_jpeg_frame(const std::vector<unsigned char> &bytes);

#endif
