/* Little-endian fields of the BMP and PCX headers, read and written byte by
 * byte so that neither the host's byte order nor its alignment matters.
 * Inside the formats library only. */
#ifndef PIXSCOPE_BYTE_ORDER_H
#define PIXSCOPE_BYTE_ORDER_H

#include <cstdint>

/* get_le16:
 *  The unsigned 16-bit field at p.
 */
inline unsigned get_le16(const unsigned char *p)
{
   return p[0] | (p[1] << 8);
}

/* get_le32:
 *  The unsigned 32-bit field at p.
 */
inline uint32_t get_le32(const unsigned char *p)
{
   return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

/* set_le32:
 *  Stores v as a 32-bit field at p.
 */
inline void set_le32(unsigned char *p, uint32_t v)
{
   for (int i = 0; i < 4; i++)
      p[i] = static_cast<unsigned char>(v >> (8 * i));
}

#endif
