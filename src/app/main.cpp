/* PIXSCOPE: a keyboard-driven viewer for 256-colour screenshots. */
#include "app.h"

int main(void)
{
   return run_viewer();
}
END_OF_MAIN()
