/* Fixtures of the BMP and PCX check tests. */
#include "bmp_pcx_fixtures.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "formats_internal.h"

// Makes test pictures, BMP bytes and tool-written files, then checks that the safety check accepts
// a file and that Allegro loads the expected picture from it. The expect functions near the end
// tie the rest together: a file comes from a tool or from Allegro's own writer, goes through the
// check for its format, is loaded at a chosen depth and is compared with a reference picture or
// the saved bitmap. A file whose bytes cannot be read counts as not safe. Loading sets Allegro's
// global colour depth and leaves it set.
static int file_is_safe(const char *filename, long long most_bytes,
                        int (*is_safe)(const unsigned char *, size_t, REASON *))
{
   size_t size = 0;
   unsigned char *data = read_whole_file(filename, most_bytes, &size, nullptr);
   if (!data)
      return 0;
   const int safe = is_safe(data, size, nullptr);
   free(data);
   return safe;
}

int bmp_file_is_safe(const char *filename)
{
   return file_is_safe(filename, LARGEST_BMP_FILE, bmp_data_is_safe);
}

int pcx_file_is_safe(const char *filename)
{
   return file_is_safe(filename, LARGEST_PCX_FILE, pcx_data_is_safe);
}

TEST_IMAGE pattern_picture(int w, int h, int colours)
{
   TEST_IMAGE picture;
   picture.w = w;
   picture.h = h;
   picture.channels = 3;
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         if (colours > 0) {
            // With 4 colours, x = 4 and y = 1 give (2 + 3 + 0) % 4 = 1, stored as 47, 91, 53. The
            // casts wrap modulo 256, but the odd factors keep different indices below 256 apart.
            const int i = (x / 2 + y * 3 + (x * y) / 5) % colours;
            picture.samples.push_back(static_cast<unsigned char>(i * 47));
            picture.samples.push_back(static_cast<unsigned char>(i * 91));
            picture.samples.push_back(static_cast<unsigned char>(i * 13 + 40));
         } else {
            picture.samples.push_back(static_cast<unsigned char>(x * 37 + y * 11));
            picture.samples.push_back(static_cast<unsigned char>(x * 5 + y * 53));
            picture.samples.push_back(static_cast<unsigned char>(x * y * 3));
         }
      }
   }
   return picture;
}

bool decode_with_netpbm(const std::string &decoder, const std::string &path, TEST_IMAGE *picture)
{
   const std::string decoded = path + ".decoded.pnm", out = path + ".reference.ppm";
   // Each step runs only if the one before succeeded. The decoder may write a bitmap or greymap,
   // so ppmtoppm turns its output into three-channel form before it is read.
   const bool read = run_tool({decoder, path}, "", decoded) == 0 &&
                     run_tool({"ppmtoppm"}, decoded, out) == 0 && read_pnm(out, picture) &&
                     picture->channels == 3;
   remove(decoded.c_str());
   remove(out.c_str());
   return read;
}

void put_le16(BYTES *bytes, unsigned value)
{
   // The casts drop all but the low 8 bits, so 0x1234 is stored as 34 12 and bits above the
   // sixteenth are lost.
   bytes->push_back(static_cast<unsigned char>(value));
   bytes->push_back(static_cast<unsigned char>(value >> 8));
}

void put_le32(BYTES *bytes, uint32_t value)
{
   put_le16(bytes, value & 0xFFFF);
   put_le16(bytes, value >> 16);
}

// Overwrites in place without growing the data, so bytes at and at + 1 must already exist.
void set_le16(BYTES *bytes, size_t at, unsigned value)
{
   (*bytes)[at] = static_cast<unsigned char>(value);
   (*bytes)[at + 1] = static_cast<unsigned char>(value >> 8);
}

void set_le32(BYTES *bytes, size_t at, uint32_t value)
{
   set_le16(bytes, at, value & 0xFFFF);
   set_le16(bytes, at + 2, value >> 16);
}

BYTES windows_bmp(int32_t w, int32_t h, int bits, uint32_t compression, const BYTES &palette,
                  const BYTES &pixels, const std::vector<uint32_t> &masks)
{
   // File header, info header, masks and palette come before the pixels: 256 palette entries and
   // no masks give 54 + 1024 = 1078.
   const uint32_t offset = 14 + 40 + 4 * masks.size() + palette.size();
   BYTES bytes = {'B', 'M'};
   put_le32(&bytes, offset + pixels.size());
   put_le32(&bytes, 0);
   put_le32(&bytes, offset);
   put_le32(&bytes, 40);
   put_le32(&bytes, static_cast<uint32_t>(w));
   // A negative height keeps its two's complement bits, which BMP takes to mean rows stored top
   // down.
   put_le32(&bytes, static_cast<uint32_t>(h));
   put_le16(&bytes, 1);
   put_le16(&bytes, bits);
   put_le32(&bytes, compression);
   // The size comes from the data given, not from w, h and bits, so the caller supplies rows
   // already padded to four bytes.
   put_le32(&bytes, pixels.size());
   put_le32(&bytes, 2835);
   put_le32(&bytes, 2835);
   put_le32(&bytes, palette.size() / 4);
   put_le32(&bytes, 0);
   for (uint32_t mask : masks)
      put_le32(&bytes, mask);
   bytes.insert(bytes.end(), palette.begin(), palette.end());
   bytes.insert(bytes.end(), pixels.begin(), pixels.end());
   return bytes;
}

BYTES grey_bmp_palette(int n)
{
   BYTES palette;
   for (int i = 0; i < n; i++) {
      // Spreads the greys evenly from 0 to 255: n = 4 gives 0, 85, 170, 255. A single entry would
      // divide by zero without the test, and becomes 0.
      const unsigned char v = static_cast<unsigned char>(i * 255 / (n > 1 ? n - 1 : 1));
      palette.insert(palette.end(), {v, v, v, 0});
   }
   return palette;
}

BITMAP *load_with_allegro(const std::string &path, int is_pcx, int depth, RGB *pal)
{
   // Must come before the load, because Allegro's loaders convert to the current colour depth.
   set_color_depth(depth);
   return is_pcx ? load_pcx(path.c_str(), pal) : load_bmp(path.c_str(), pal);
}

/* sample_of:
 *  The 8-bit red, green or blue of a pixel of the bitmap.
 */
static int sample_of(BITMAP *bmp, const RGB *pal, int x, int y, int channel)
{
   const int depth = bitmap_color_depth(bmp);
   const int c = getpixel(bmp, x, y);
   if (depth == 8) {
      const RGB &entry = pal[c];
      // Allegro palette entries run from 0 to 63, so this yields multiples of 4 up to 252. The two
      // low bits carry nothing, and 8-bit comparisons should use at most 6 significant bits.
      return 4 * (channel == 0 ? entry.r : channel == 1 ? entry.g : entry.b);
   }
   return channel == 0   ? getr_depth(depth, c)
          : channel == 1 ? getg_depth(depth, c)
                         : getb_depth(depth, c);
}

int count_differences(BITMAP *bmp, const RGB *pal, const TEST_IMAGE &picture, int significant_bits)
{
   if (bmp->w != picture.w || bmp->h != picture.h)
      return -1;
   // With 5 significant bits the shift is 3: 200 and 207 both become 25 and match, while 207 and
   // 208 differ although they are neighbours.
   const int shift = 8 - significant_bits;
   int differences = 0;
   for (int y = 0; y < bmp->h; y++) {
      for (int x = 0; x < bmp->w; x++) {
         for (int channel = 0; channel < 3; channel++) {
            // Samples lie row by row, three to a pixel, so the picture must have three channels.
            // At width 13, pixel (2, 1) starts at (13 + 2) * 3 = 45.
            const int expected = picture.samples[(size_t(y) * picture.w + x) * 3 + channel];
            if ((sample_of(bmp, pal, x, y, channel) >> shift) != (expected >> shift))
               differences++;
         }
      }
   }
   return differences;
}

// The caller owns the bitmap and must destroy it.
BITMAP *pattern_bitmap(int depth, int w, int h)
{
   BITMAP *bmp = create_bitmap_ex(depth, w, h);
   if (!bmp)
      return nullptr;
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         const int c = depth == 8 ? (x * 7 + y * 29) & 255
                                  : makecol_depth(depth, x * 20 & 255, y * 30 & 255, x * y & 255);
         putpixel(bmp, x, y, c);
      }
   }
   return bmp;
}

void pattern_palette(RGB *pal)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      // Every component stays within 0 to 63. Together the three hold all eight bits of i, so no
      // two entries are equal and a misplaced one shows up; entry 100 is 36, 50, 38.
      pal[i].r = static_cast<unsigned char>(i & 63);
      pal[i].g = static_cast<unsigned char>((i >> 1) & 63);
      pal[i].b = static_cast<unsigned char>((255 - i) >> 2);
      pal[i].filler = 0;
   }
}

int count_pixel_differences(BITMAP *a, BITMAP *b)
{
   // Raw pixel values mean the same thing only at equal depths, so a depth mismatch also gives -1.
   if (a->w != b->w || a->h != b->h || bitmap_color_depth(a) != bitmap_color_depth(b))
      return -1;
   int differences = 0;
   for (int y = 0; y < a->h; y++)
      for (int x = 0; x < a->w; x++)
         differences += getpixel(a, x, y) != getpixel(b, x, y);
   return differences;
}

int count_palette_differences(const RGB *a, const RGB *b)
{
   int differences = 0;
   for (int i = 0; i < PAL_SIZE; i++)
      differences += a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b;
   return differences;
}

void expect_allegro_files_accepted(const std::string &file, int is_pcx)
{
   for (int depth : {8, 24}) {
      // In a BMP, rows of 13 pixels need padding at both depths (13 to 16 bytes, 39 to 40), while
      // rows of 16 need none.
      for (int w : {13, 16}) {
         SCOPED_TRACE(std::to_string(depth) + " bits, width " + std::to_string(w));
         PALETTE pal, loaded_pal;
         pattern_palette(pal);
         BITMAP *saved = pattern_bitmap(depth, w, 7);
         ASSERT_NE(saved, nullptr);
         const int written =
            is_pcx ? save_pcx(file.c_str(), saved, pal) : save_bmp(file.c_str(), saved, pal);
         ASSERT_EQ(written, 0);
         EXPECT_EQ(is_pcx ? pcx_file_is_safe(file.c_str()) : bmp_file_is_safe(file.c_str()), 1);
         // Loading at the depth it was saved in avoids conversion, so raw pixels can be compared.
         BITMAP *loaded = load_with_allegro(file, is_pcx, depth, loaded_pal);
         ASSERT_NE(loaded, nullptr);
         EXPECT_EQ(count_pixel_differences(saved, loaded), 0);
         if (depth == 8) {
            EXPECT_EQ(count_palette_differences(pal, loaded_pal), 0);
         }
         destroy_bitmap(loaded);
         destroy_bitmap(saved);
      }
   }
}

std::string make_with_tool(const std::string &dir, const std::string &name,
                           const TEST_IMAGE &picture, const std::string &command)
{
   const std::string in = dir + "/in.ppm", out = dir + "/" + name;
   // A failure here is recorded but does not stop the function: gtest's ASSERT macros need a void
   // function, and this one returns a path.
   EXPECT_TRUE(write_pnm(in, picture));
   std::vector<std::string> args;
   std::string output;
   for (std::string word : words(command)) {
      for (const auto &[key, value] :
           {std::pair<std::string, std::string>{"{in}", in}, {"{out}", out}}) {
         const size_t at = word.find(key);
         if (at != std::string::npos)
            word.replace(at, key.size(), value);
      }
      // The ">" is first stored as an argument, then taken off when the next word arrives and
      // names the output. So "tool {in} > {out}" runs tool with dir/in.ppm and writes dir/name. It
      // must stand as a word of its own.
      if (!args.empty() && args.back() == ">") {
         args.pop_back();
         output = word;
      } else {
         args.push_back(word);
      }
   }
   EXPECT_EQ(run_tool(args, "", output), 0) << command;
   return out;
}

void expect_accepted_as(const std::string &file, int is_pcx, int depth, const TEST_IMAGE &reference,
                        int significant_bits)
{
   EXPECT_EQ(is_pcx ? pcx_file_is_safe(file.c_str()) : bmp_file_is_safe(file.c_str()), 1);
   PALETTE pal;
   BITMAP *bmp = load_with_allegro(file, is_pcx, depth, pal);
   ASSERT_NE(bmp, nullptr);
   EXPECT_EQ(count_differences(bmp, pal, reference, significant_bits), 0);
   destroy_bitmap(bmp);
}

void expect_accepted_as_netpbm(const std::string &file, int is_pcx, int depth, int significant_bits)
{
   TEST_IMAGE reference;
   // On failure this returns at once, so nothing is compared with an undecoded reference; the loop
   // over tool files still goes on to its next case.
   ASSERT_TRUE(decode_with_netpbm(is_pcx ? "pcxtoppm" : "bmptopnm", file, &reference)) << file;
   expect_accepted_as(file, is_pcx, depth, reference, significant_bits);
}

void expect_tool_files_load_as_netpbm(const std::string &dir, const std::vector<TOOL_FILE> &cases,
                                      int is_pcx)
{
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // Every case overwrites the same dir/in.ppm, so cases cannot run side by side in one
      // directory.
      const std::string file =
         make_with_tool(dir, c.name, pattern_picture(c.w, c.h, c.colours), c.command);
      expect_accepted_as_netpbm(file, is_pcx, c.depth, c.significant_bits);
   }
}
