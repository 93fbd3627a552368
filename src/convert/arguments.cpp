/* The converter's command line. Options may stand anywhere before "--"; what
 * is not an option is a file name. Every mistake in it is a usage error
 * (status 2), found before any file is touched.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "convert.h"

// Turns argv into a checked CONVERT_REQUEST in two passes. parse_arguments sets the defaults, then
// split_line sorts the words into a PARSED_LINE without judging how they combine, and check_line
// picks the mode and tests the values and file names against it. The helpers share one convention:
// nonzero means a usage error whose message is already in *problem, and the first error ends the
// parse. take_value_option differs, returning how many arguments it used.
static const int MIN_QUALITY = 1;
// The message for a bad --quality and the help text spell out 1 and 100, so a change to these
// limits must be made there too.
static const int MAX_QUALITY = 100;
static const int MOST_JOBS = 256;

const char USAGE_TEXT[] =
   "usage: pixscope-convert [OPTIONS] INPUT OUTPUT\n"
   "       pixscope-convert [OPTIONS] --to FORMAT INPUT -\n"
   "       pixscope-convert [OPTIONS] [--jobs N] --to FORMAT --dir DIR INPUT...\n"
   "       pixscope-convert [--grey] [-n] --thumbnail SIZE INPUT OUTPUT\n"
   "       pixscope-convert --help | --version\n";

const char HELP_TEXT[] =
   "Converts screenshots that PIXSCOPE reads (RAW \"mhwanh\", JPEG, PCX, BMP) to\n"
   "PNG, JPEG, BMP, PCX or RAW, with no display. Inputs are recognised by their\n"
   "content; outputs are written in the format of their extension.\n"
   "\n"
   "A file keeps its own colours: a palette file (RAW, PCX and BMP of up to 8\n"
   "bits, grey JPEG) is written as the same palette picture with the file's own\n"
   "8-bit entries, a true-colour one (16- to 64-bit BMP, 24-bit PCX, colour and\n"
   "CMYK JPEG) in true colour, a BMP's alpha kept in a PNG. RAW holds a palette,\n"
   "so true colour written as RAW is reduced as PIXSCOPE shows it.\n"
   "\n"
   "  INPUT OUTPUT          convert one file; OUTPUT ends in .png, .jpg, .jpeg,\n"
   "                        .bmp, .pcx or .raw (in any case)\n"
   "  --to FORMAT --dir DIR convert every INPUT to DIR/NAME.FORMAT\n"
   "  --jobs N              convert N files of a batch at a time (default: one\n"
   "                        for each core the converter may use)\n"
   "  --to FORMAT INPUT -   write the picture to standard output\n"
   "  -                     as INPUT: read standard input (not in a batch)\n"
   "  --thumbnail SIZE      write a PNG whose longer side is SIZE pixels (never\n"
   "                        more than the picture's own), made from the file's\n"
   "                        own colours and turned as a JPEG's EXIF says, into\n"
   "                        OUTPUT in place (a file manager's thumbnail file)\n"
   "  --as-shown            write the 256-colour picture PIXSCOPE's window shows\n"
   "  --grey                write grey, as PIXSCOPE's G key shows it\n"
   "  --quality N           JPEG quality, 1 to 100 (default 95)\n"
   "  -n, --no-clobber      leave every existing output file as it is\n"
   "  --help, --version     print this help or the version\n"
   "\n"
   "An existing output file is only replaced once its successor is complete,\n"
   "except a thumbnail's, which is written into the file as it is. A batch's\n"
   "messages come in the order of its inputs, whatever --jobs says; of inputs\n"
   "that would write one name, the first takes it and the others are skipped.\n"
   "Exit status: 0 when every file was written from a whole input, 3 when all\n"
   "were written but an input was damaged (cut short or holding bad data; it is\n"
   "written as PIXSCOPE shows it and named on standard error), 1 when any file\n"
   "failed, 2 for a usage error.\n";

/* The options that take a value. */
enum VALUE_OPTION {
   // These values index both VALUE_OPTION_NAMES and PARSED_LINE's values, so a new option goes
   // before VALUE_OPTION_COUNT, with its name at the same position in the table.
   OPTION_QUALITY,
   OPTION_TO,
   OPTION_DIR,
   OPTION_THUMBNAIL,
   OPTION_JOBS,
   VALUE_OPTION_COUNT,
};

static const char *const VALUE_OPTION_NAMES[VALUE_OPTION_COUNT] = {
   "--quality", "--to", "--dir", "--thumbnail", "--jobs",
};

/* The command line taken apart, before it is checked as a whole. */
struct PARSED_LINE {
   int grey, as_shown, no_clobber, help, version;
   // NULL for an option that was not given, which differs from the empty string that "--dir="
   // leaves. The pointers lead into argv itself, so they hold only as long as argv does.
   const char *values[VALUE_OPTION_COUNT];
   std::vector<std::string> operands;
};

/* parse_number:
 *  A whole decimal number from low to high, or -1.
 */
static long parse_number(const char *text, long low, long high)
{
   // strtol would skip leading blanks and take a sign, so the first character must be a digit. The
   // empty string needs its own test because strchr finds the terminating zero of the digit list.
   if (!text[0] || !strchr("0123456789", text[0]))
      return -1;
   char *end;
   // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
   // otherwise reject a good number.
   errno = 0;
   const long v = strtol(text, &end, 10);
   // Text left after the digits fails as well: "95x" stops at "x" and gives -1. The callers pass a
   // low of 1, so -1 cannot be confused with a valid value.
   if (*end || errno == ERANGE || v < low || v > high)
      return -1;
   return v;
}

/* take_value_option:
 *  Stores the value of an option that takes one ("--to png" or "--to=png").
 *  Returns the number of arguments used, 0 when arg is no such option, or -1
 *  when its value is missing.
 */
static int take_value_option(const char *arg, const char *next, PARSED_LINE *line,
                             std::string *problem)
{
   for (int i = 0; i < VALUE_OPTION_COUNT; i++) {
      const char *name = VALUE_OPTION_NAMES[i];
      const size_t length = strlen(name);
      // Only a prefix is compared here; the character after it decides. For "--to=png" that is
      // "=", and the value starts at the fifth character after the start of arg; for "--together"
      // it is "g", which is no match.
      if (strncmp(arg, name, length) != 0)
         continue;
      if (arg[length] == '=') {
         line->values[i] = arg + length + 1;
         return 1;
      }
      if (arg[length] != '\0')
         continue;
      if (!next) {
         *problem = std::string(name) + " needs a value";
         return -1;
      }
      // The next argument is taken whatever it looks like, so "--to --grey" makes "--grey" the
      // format's name. When an option is repeated, the last value stands.
      line->values[i] = next;
      return 2;
   }
   return 0;
}

/* split_line:
 *  Sorts the arguments into flags, option values and file names.
 */
static int split_line(int argc, const char *const *argv, PARSED_LINE *line, std::string *problem)
{
   int options_end = 0;
   for (int i = 1; i < argc; i++) {
      const char *arg = argv[i];
      // A lone "-" counts as a file name, since it stands for a standard stream. After "--" even a
      // word such as "--grey" is a file name.
      if (options_end || arg[0] != '-' || arg[1] == '\0') {
         line->operands.emplace_back(arg);
      } else if (strcmp(arg, "--") == 0) {
         options_end = 1;
      } else if (strcmp(arg, "--grey") == 0) {
         line->grey = 1;
      } else if (strcmp(arg, "--as-shown") == 0) {
         line->as_shown = 1;
      } else if (strcmp(arg, "--no-clobber") == 0 || strcmp(arg, "-n") == 0) {
         line->no_clobber = 1;
      } else if (strcmp(arg, "--help") == 0) {
         line->help = 1;
      } else if (strcmp(arg, "--version") == 0) {
         line->version = 1;
      } else {
         const int used =
            take_value_option(arg, i + 1 < argc ? argv[i + 1] : nullptr, line, problem);
         if (used < 0)
            return STATUS_USAGE;
         if (used == 0) {
            *problem = std::string("unknown option ") + arg;
            return STATUS_USAGE;
         }
         // The loop's own i++ passes the option, so only its separate value is added: 1 for "--to
         // png", 0 for "--to=png".
         i += used - 1;
      }
   }
   return 0;
}

/* is_standard_stream:
 *  Whether a file name stands for standard input or output.
 */
static bool is_standard_stream(const std::string &name)
{
   return name == STANDARD_STREAM;
}

/* check_to:
 *  --to names a format the converter writes.
 */
static int check_to(const char *to, CONVERT_REQUEST *request, std::string *problem)
{
   request->to_format = find_companion_format(to);
   // A format can be known and yet have no writer, so both are tested.
   if (!request->to_format || !request->to_format->write) {
      *problem = std::string("--to: no such output format: ") + to;
      return STATUS_USAGE;
   }
   return 0;
}

/* check_batch:
 *  --to and --dir come together and take at least one input, none of them
 *  standard input. --to alone is for writing standard output: INPUT -.
 */
static int check_batch(const PARSED_LINE *line, CONVERT_REQUEST *request, std::string *problem)
{
   const char *to = line->values[OPTION_TO];
   const char *dir = line->values[OPTION_DIR];
   if (!to) {
      *problem = "--dir needs --to";
      return STATUS_USAGE;
   }
   if (check_to(to, request, problem) != 0)
      return STATUS_USAGE;
   if (!dir) {
      // The mode stays MODE_SINGLE on this path, and to_format, set just above, tells the
      // converter what to write to standard output.
      if (request->operands.size() == 2 && is_standard_stream(request->operands[1]))
         return 0;
      *problem = "--to needs --dir, or - as the one OUTPUT (standard output)";
      return STATUS_USAGE;
   }
   // An empty dir comes from "--dir=" or an empty argument; a missing --dir was dealt with above.
   if (!dir[0] || request->operands.empty()) {
      *problem = dir[0] ? "no input files" : "--dir needs a value";
      return STATUS_USAGE;
   }
   for (const std::string &input : request->operands) {
      if (is_standard_stream(input)) {
         *problem = "- (standard input) is not a batch input";
         return STATUS_USAGE;
      }
   }
   request->batch_dir = dir;
   request->mode = MODE_BATCH;
   return 0;
}

/* check_jobs:
 *  --jobs: from 1 to MOST_JOBS.
 */
static int check_jobs(const PARSED_LINE *line, CONVERT_REQUEST *request, std::string *problem)
{
   const char *jobs = line->values[OPTION_JOBS];
   // Without the option, jobs stays 0, which convert_batch replaces with the number of usable
   // cores.
   if (!jobs)
      return 0;
   request->jobs = static_cast<int>(parse_number(jobs, 1, MOST_JOBS));
   if (request->jobs >= 0)
      return 0;
   *problem = std::string("--jobs must be a whole number from 1 to ") + std::to_string(MOST_JOBS) +
              ", not " + jobs;
   return STATUS_USAGE;
}

/* check_line:
 *  Chooses the form of the command from the options and checks that its
 *  file names and values fit it.
 */
static int check_line(const PARSED_LINE *line, CONVERT_REQUEST *request, std::string *problem)
{
   request->grey = line->grey;
   request->as_shown = line->as_shown;
   request->no_clobber = line->no_clobber;
   // Copied before the form is chosen, because check_batch reads the file names from the request.
   request->operands = line->operands;
   // Help and version need no file names, so they return before the other checks, and help wins if
   // both are given. An unknown option still fails first, in split_line.
   if (line->help || line->version) {
      request->mode = line->help ? MODE_HELP : MODE_VERSION;
      return 0;
   }
   if (check_jobs(line, request, problem) != 0)
      return STATUS_USAGE;
   if (const char *quality = line->values[OPTION_QUALITY]) {
      request->quality = static_cast<int>(parse_number(quality, MIN_QUALITY, MAX_QUALITY));
      if (request->quality < 0) {
         *problem = std::string("--quality must be a whole number from 1 to 100, not ") + quality;
         return STATUS_USAGE;
      }
   }
   const int batch = line->values[OPTION_TO] || line->values[OPTION_DIR];
   if (const char *size = line->values[OPTION_THUMBNAIL]) {
      // The upper limit of INT_MAX keeps the cast to int from changing the number.
      request->thumbnail_size = static_cast<int>(parse_number(size, 1, INT_MAX));
      if (request->thumbnail_size < 0) {
         *problem = std::string("--thumbnail must be a whole number above 0, not ") + size;
         return STATUS_USAGE;
      }
      if (batch) {
         *problem = "--thumbnail takes no --to or --dir";
         return STATUS_USAGE;
      }
      request->mode = MODE_THUMBNAIL;
   } else if (batch) {
      if (check_batch(line, request, problem) != 0)
         return STATUS_USAGE;
      // A batch takes one or more inputs and no OUTPUT, so it must leave before the test for
      // exactly two names.
      if (request->mode == MODE_BATCH)
         return 0;
   }
   if (request->operands.size() != 2) {
      *problem = request->operands.empty() ? "no input and output files"
                                           : "give one input and one output file";
      return STATUS_USAGE;
   }
   // A thumbnail may go to "-" without --to because it is written as PNG whatever its output is
   // called.
   if (request->mode == MODE_SINGLE && is_standard_stream(request->operands[1]) &&
       !request->to_format) {
      *problem = "writing standard output (-) needs --to FORMAT";
      return STATUS_USAGE;
   }
   return 0;
}

/* parse_arguments:
 *  Reads the whole command line into the request.
 */
int parse_arguments(int argc, const char *const *argv, CONVERT_REQUEST *request,
                    std::string *problem)
{
   PARSED_LINE line = {};
   *request = CONVERT_REQUEST{};
   request->mode = MODE_SINGLE;
   request->quality = DEFAULT_QUALITY;
   if (split_line(argc, argv, &line, problem) != 0)
      return STATUS_USAGE;
   return check_line(&line, request, problem);
}
