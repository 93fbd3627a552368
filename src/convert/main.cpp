/* pixscope-convert: PIXSCOPE's screenshots out to PNG and the other formats,
 * with no display. */
#include <cstdio>

#include "convert.h"

int main(int argc, char **argv)
{
   CONVERT_REQUEST request;
   std::string problem;
   if (parse_arguments(argc, argv, &request, &problem) != 0) {
      fprintf(stderr, "pixscope-convert: %s\n%s", problem.c_str(), USAGE_TEXT);
      return STATUS_USAGE;
   }
   switch (request.mode) {
   case MODE_HELP:
      printf("%s\n%s", USAGE_TEXT, HELP_TEXT);
      return STATUS_OK;
   case MODE_VERSION:
      printf("pixscope-convert %s\n", PIXSCOPE_VERSION);
      return STATUS_OK;
   default:
      break;
   }
   if (start_headless() != 0)
      return STATUS_FAILED;
   if (request.mode == MODE_BATCH)
      return convert_batch(&request);
   if (request.mode == MODE_THUMBNAIL)
      return convert_thumbnail(&request);
   return convert_single(&request);
}
END_OF_MAIN()
