/* Bytes in memory read one at a time, as the BMP and PCX checks walk a
 * file's run-length stream. Inside the formats library only. */
#ifndef PIXSCOPE_BYTE_CURSOR_H
#define PIXSCOPE_BYTE_CURSOR_H

#include <cstddef>
#include <cstdio>

/* The bytes being checked, and how far they have been read. */
struct BYTE_CURSOR {
   const unsigned char *data;
   size_t size;
   size_t at;
};

/* next_byte:
 *  The next byte, or EOF at the end.
 */
inline int next_byte(BYTE_CURSOR *c)
{
   return c->at < c->size ? c->data[c->at++] : EOF;
}

#endif
