/* Helpers of the JPEG writer tests: runs of libjpeg-turbo's cjpeg and djpeg,
 * and a look at a JPEG file's frame header.
 */
#ifndef PIXSCOPE_JPEG_WRITER_ORACLE_H
#define PIXSCOPE_JPEG_WRITER_ORACLE_H

#include <string>
#include <vector>

#include "test_support.h"

/* What the first frame header (SOFn) of a JPEG file says. */
struct JPEG_FRAME {
   bool found = false;
   int marker = 0; /* 0xC0 for a baseline frame */
   int precision = 0, w = 0, h = 0, components = 0;
   bool jfif = false; /* an APP0 "JFIF" segment came first */
};

/* cjpeg on a netpbm file with extra switches; the JPEG file's bytes, or
 * nothing when cjpeg failed. */
BYTES cjpeg_bytes(const std::string &pnm, const std::string &jpeg,
                  const std::vector<std::string> &switches);

/* djpeg -pnm on a JPEG file (grey files as PGM); channels is 0 on failure. */
TEST_IMAGE djpeg_samples(const std::string &jpeg, const std::string &pnm);

JPEG_FRAME read_jpeg_frame(const BYTES &bytes);

#endif
