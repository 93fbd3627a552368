/* The first bytes that name each format's files, written once for the format
 * table, the readers, the checks and the writers. Inside the formats library
 * only: other programs see a format's signature through its table row. */
#ifndef PIXSCOPE_SIGNATURES_H
#define PIXSCOPE_SIGNATURES_H

constexpr unsigned char RAW_SIGNATURE[] = {'m', 'h', 'w', 'a', 'n', 'h'};
constexpr unsigned char JPEG_SIGNATURE[] = {0xFF, 0xD8, 0xFF};
constexpr unsigned char PCX_SIGNATURE[] = {0x0A}; /* the manufacturer byte, ZSoft's 10 */
constexpr unsigned char BMP_SIGNATURE[] = {'B', 'M'};
constexpr unsigned char PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

constexpr int RAW_SIGNATURE_SIZE = sizeof(RAW_SIGNATURE);
constexpr int BMP_SIGNATURE_SIZE = sizeof(BMP_SIGNATURE);

#endif
