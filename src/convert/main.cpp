/* pixscope-convert: PIXSCOPE's screenshots out to PNG and the other formats,
 * with no display. */
#include <csignal>
#include <cstdio>

#include "convert.h"

/* The signals that end a conversion from outside. */
static const int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

/* end_conversion:
 *  An ending signal's handler: the file being written is removed (the one it
 *  would replace stays as it was), then the process ends by the signal.
 */
static void end_conversion(int sig)
{
   abandon_unfinished_file();
   signal(sig, SIG_DFL);
   raise(sig);
}

/* ignored_at_start:
 *  Which ending signals the program was started with ignored (a bit per
 *  entry of ENDING_SIGNALS): they stay ignored.
 */
static unsigned ignored_at_start(void)
{
   unsigned ignored = 0;
   for (unsigned i = 0; i < sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]; i++) {
      struct sigaction old;
      if (sigaction(ENDING_SIGNALS[i], nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
         ignored |= 1u << i;
   }
   return ignored;
}

/* handle_ending_signals:
 *  After Allegro has started (it may put handlers of its own in place): ours
 *  for each ending signal, SIG_IGN again for those ignored at start.
 */
static void handle_ending_signals(unsigned ignored)
{
   for (unsigned i = 0; i < sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]; i++) {
      struct sigaction handler = {};
      handler.sa_handler = (ignored & (1u << i)) ? SIG_IGN : end_conversion;
      sigemptyset(&handler.sa_mask);
      sigaction(ENDING_SIGNALS[i], &handler, nullptr);
   }
}

/* main:
 *  Reads the command line, then answers --help and --version or converts
 *  one file, a batch or a thumbnail; the status says how it went.
 */
int main(int argc, char **argv)
{
   CONVERT_REQUEST request;
   std::string problem;
   if (parse_arguments(argc, argv, &request, &problem) != 0) {
      fprintf(stderr, "%s: %s\n%s", PROGRAM, problem.c_str(), USAGE_TEXT);
      return STATUS_USAGE;
   }
   switch (request.mode) {
   case MODE_HELP:
      printf("%s\n%s", USAGE_TEXT, HELP_TEXT);
      return STATUS_OK;
   case MODE_VERSION:
      printf("%s %s\n", PROGRAM, PIXSCOPE_VERSION);
      return STATUS_OK;
   default:
      break;
   }
   const unsigned ignored = ignored_at_start();
   if (start_headless() != 0)
      return STATUS_FAILED;
   handle_ending_signals(ignored);
   if (request.mode == MODE_BATCH)
      return convert_batch(&request);
   if (request.mode == MODE_THUMBNAIL)
      return convert_thumbnail(&request);
   return convert_single(&request);
}
END_OF_MAIN()
