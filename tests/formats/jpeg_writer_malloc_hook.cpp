#include "jpeg_writer_malloc_hook.h"

#include <atomic>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__wrap_malloc(size_t size);

/* The one size that fails; a test switches it on and off around one call. */
static std::atomic<size_t> failing_size{0};

/* fail_malloc_of_size:
 *  Arms (or, with 0, disarms) the failure.
 */
void fail_malloc_of_size(size_t size)
{
   failing_size = size;
}

/* __wrap_malloc:
 *  malloc as the linker redirects it: NULL for the armed size, otherwise the
 *  real malloc.
 */
extern "C" void *__wrap_malloc(size_t size)
{
   const size_t failing = failing_size;
   if (failing != 0 && size == failing)
      return nullptr;
   return __real_malloc(size);
}
