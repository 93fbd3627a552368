/* The icon as XPM data: a well-formed XPM at every size the drawing takes,
 * whose pixels are the drawing's (colour where at least half opaque, None
 * elsewhere), and nothing for sizes outside the drawing's. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "icon.h"

struct PARSED_XPM {
   int w, h, colours, chars_per_pixel;
   std::map<std::string, std::string> colour_of; /* name -> "#RRGGBB" or "None" */
};

// The first string of an XPM holds width, height, number of colours and characters per pixel, in
// that order; fewer than four numbers read gives false.
static bool parse_header(char **xpm, PARSED_XPM *parsed)
{
   return sscanf(xpm[0], "%d %d %d %d", &parsed->w, &parsed->h, &parsed->colours,
                 &parsed->chars_per_pixel) == 4;
}

static std::string expected_colour(const unsigned char *px)
{
   // An alpha of 127 gives None and 128 gives a colour, which is where "at least half opaque"
   // begins.
   if (px[3] < 128)
      return "None";
   // Room for '#', six hex digits and the terminating zero.
   char spec[8];
   snprintf(spec, sizeof spec, "#%02X%02X%02X", px[0], px[1], px[2]);
   return spec;
}

/* check_xpm_of_size:
 *  Parses the XPM of one size and compares every pixel with the drawing.
 */
static void check_xpm_of_size(int size)
{
   char **xpm = make_icon_xpm(size);
   ASSERT_NE(xpm, nullptr);
   PARSED_XPM parsed;
   ASSERT_TRUE(parse_header(xpm, &parsed)) << xpm[0];
   EXPECT_EQ(parsed.w, size);
   EXPECT_EQ(parsed.h, size);
   const int cpp = parsed.chars_per_pixel;
   ASSERT_GE(cpp, 1);
   for (int c = 0; c < parsed.colours; c++) {
      const std::string line = xpm[1 + c];
      // A colour line is the pixel's name of cpp characters, then " c ", then at least one
      // character of colour, hence more than cpp + 3.
      ASSERT_GT(line.size(), static_cast<size_t>(cpp) + 3) << line;
      ASSERT_EQ(line.substr(static_cast<size_t>(cpp), 3), " c ") << line;
      const bool added =
         parsed.colour_of.emplace(line.substr(0, static_cast<size_t>(cpp)), line.substr(cpp + 3))
            .second;
      ASSERT_TRUE(added) << "colour named twice: " << line;
   }

   std::vector<unsigned char> rgba(static_cast<size_t>(size) * size * 4);
   draw_icon(size, rgba.data());
   int wrong = 0;
   for (int y = 0; y < size; y++) {
      const char *row = xpm[1 + parsed.colours + y];
      // The exact length is required first, because the loop below reads cpp characters at x * cpp
      // for every x.
      ASSERT_EQ(strlen(row), static_cast<size_t>(size * cpp)) << "row " << y;
      for (int x = 0; x < size; x++) {
         const auto found = parsed.colour_of.find(std::string(row + x * cpp, cpp));
         ASSERT_NE(found, parsed.colour_of.end()) << "unnamed colour at " << x << "," << y;
         // Compares the colours behind the names, so the choice of names is free. Mismatches are
         // counted to give one message per size instead of one per pixel. With size 16, x = 1 and
         // y = 2, the RGBA offset is (2 * 16 + 1) * 4 = 132.
         wrong += found->second != expected_colour(&rgba[(static_cast<size_t>(y) * size + x) * 4]);
      }
   }
   EXPECT_EQ(wrong, 0) << "at size " << size;
   // One free releases the whole XPM, so make_icon_xpm has to return its pointers and text as a
   // single allocation.
   free(static_cast<void *>(xpm));
}

TEST(IconXpm, EverySizeIsTheDrawing)
{
   for (int size : {ICON_MIN_SIZE, 16, 48, 100, 257, ICON_MAX_SIZE})
      check_xpm_of_size(size);
}

TEST(IconXpm, ClearCornersAndAnOpaqueMiddle)
{
   char **xpm = make_icon_xpm(48);
   ASSERT_NE(xpm, nullptr);
   PARSED_XPM parsed;
   ASSERT_TRUE(parse_header(xpm, &parsed));
   const char *first_row = xpm[1 + parsed.colours];
   // Rows follow the header string and the colour lines, so row 24 of 48 is at 1 + colours + 24.
   const char *middle_row = xpm[1 + parsed.colours + 24];
   std::string corner_colour, middle_colour;
   for (int c = 0; c < parsed.colours; c++) {
      const char *line = xpm[1 + c];
      if (strncmp(line, first_row, static_cast<size_t>(parsed.chars_per_pixel)) == 0)
         corner_colour = line + parsed.chars_per_pixel + 3;
      if (strncmp(line, middle_row + 24 * parsed.chars_per_pixel,
                  static_cast<size_t>(parsed.chars_per_pixel)) == 0)
         middle_colour = line + parsed.chars_per_pixel + 3;
   }
   EXPECT_EQ(corner_colour, "None");
   // Seven characters is the length of "#RRGGBB", whereas "None" has four.
   EXPECT_EQ(middle_colour.size(), 7u);
   EXPECT_EQ(middle_colour[0], '#');
   EXPECT_GT(parsed.colours, 16);
   free(static_cast<void *>(xpm));
}

TEST(IconXpm, NoDataOutsideTheDrawingsSizes)
{
   for (int size : {-1, 0, ICON_MIN_SIZE - 1, ICON_MAX_SIZE + 1})
      EXPECT_EQ(make_icon_xpm(size), nullptr) << size;
}
