/* The RAW screenshot layout that the reader and the writer share. Inside the
 * formats library only. */
#ifndef PIXSCOPE_RAW_LAYOUT_H
#define PIXSCOPE_RAW_LAYOUT_H

/* The one header version there is. */
constexpr int RAW_VERSION = 4;

/* Bytes of a palette entry: red, green and blue. */
constexpr int RAW_ENTRY_BYTES = 3;

#endif
