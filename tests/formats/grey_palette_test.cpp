/*
 * Checks make_grey_palette against worked values: a few colours, the 64 grey levels, then a full
 * palette whose destination is filled beforehand. Each test builds its own source and destination,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "formats.h"

namespace {

struct GREY_CASE {
   unsigned char r, g, b, grey;
};

// Full red, green and blue give 19, 37 and 7, which add up to 63, so white keeps its level.
const GREY_CASE grey_cases[] = {
   {63, 0, 0, 19}, {0, 63, 0, 37}, {0, 0, 63, 7}, {63, 63, 63, 63}, {0, 0, 0, 0}, {10, 20, 30, 18},
};

TEST(GreyPalette, WeightedTermsRoundedEachOnItsOwn)
{
   PALETTE src, dst;
   // The cases fill only the first entries; the rest must not be read uninitialised.
   memset(src, 0, sizeof src);
   for (size_t i = 0; i < sizeof grey_cases / sizeof grey_cases[0]; i++) {
      src[i].r = grey_cases[i].r;
      src[i].g = grey_cases[i].g;
      src[i].b = grey_cases[i].b;
   }
   make_grey_palette(src, dst);
   for (size_t i = 0; i < sizeof grey_cases / sizeof grey_cases[0]; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(dst[i].r, grey_cases[i].grey);
      EXPECT_EQ(dst[i].g, grey_cases[i].grey);
      EXPECT_EQ(dst[i].b, grey_cases[i].grey);
   }
}

TEST(GreyPalette, GreyLevelsThatMoveAndAllOthersStay)
{
   /* Level c of a grey entry (c, c, c) and where it lands. */
   const int moved[][2] = {{4, 3},   {6, 7},   {11, 10}, {21, 20}, {22, 23}, {23, 24},
                           {28, 27}, {32, 33}, {38, 37}, {42, 43}, {45, 44}, {48, 47},
                           {49, 50}, {52, 53}, {55, 54}, {57, 56}, {59, 60}};
   int expected[64];
   for (int c = 0; c < 64; c++)
      expected[c] = c;
   for (const auto &m : moved)
      expected[m[0]] = m[1];

   PALETTE src, dst;
   // The 64 levels repeat through the palette, so entry 68 is level 4 again.
   for (int i = 0; i < PAL_SIZE; i++)
      src[i].r = src[i].g = src[i].b = static_cast<unsigned char>(i & 63);
   make_grey_palette(src, dst);
   for (int i = 0; i < PAL_SIZE; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(dst[i].r, expected[i & 63]);
      EXPECT_EQ(dst[i].g, expected[i & 63]);
      EXPECT_EQ(dst[i].b, expected[i & 63]);
   }
}

TEST(GreyPalette, WritesAllEntriesAndLeavesFillerAlone)
{
   PALETTE src, dst;
   for (int i = 0; i < PAL_SIZE; i++) {
      src[i].r = 63;
      src[i].g = 63;
      src[i].b = 63;
      src[i].filler = 0x11;
      // 0xEE is above the largest component, 63, so an entry left unwritten shows.
      dst[i].r = dst[i].g = dst[i].b = 0xEE;
      // Differs from the source's 0x11 except at entry 17, so copying whole entries fails.
      dst[i].filler = static_cast<unsigned char>(i);
   }
   make_grey_palette(src, dst);
   for (int i = 0; i < PAL_SIZE; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(dst[i].r, 63);
      EXPECT_EQ(dst[i].filler, i);
   }
}

} // namespace
