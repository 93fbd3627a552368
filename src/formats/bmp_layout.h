/* The BMP file layout that the check and the rewriting both read: header
 * sizes, field offsets, compression values and the bit-field masks. Inside
 * the formats library only. */
#ifndef PIXSCOPE_BMP_LAYOUT_H
#define PIXSCOPE_BMP_LAYOUT_H

#include <cstddef>
#include <cstdint>

/* Sizes of the file header and of the information headers by their form. */
constexpr uint32_t FILE_HEADER_SIZE = 14;
constexpr uint32_t OS2_INFO_SIZE = 12;
constexpr uint32_t WIN_INFO_SIZE = 40;
constexpr uint32_t V4_INFO_SIZE = 108;
constexpr uint32_t V5_INFO_SIZE = 124;

/* The red, green and blue masks of bit-field compression, four bytes each. */
constexpr int MASK_COUNT = 3;
constexpr uint32_t MASKS_SIZE = MASK_COUNT * 4;

/* Offsets in the file of the file header's fields. */
constexpr size_t FILE_SIZE_AT = 2;
constexpr size_t DATA_OFFSET_AT = 10;

/* Compression field values. */
constexpr uint32_t BMP_RGB = 0;
constexpr uint32_t BMP_RLE8 = 1;
constexpr uint32_t BMP_RLE4 = 2;
constexpr uint32_t BMP_BITFIELDS = 3;

#endif
