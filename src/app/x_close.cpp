/* The end of the viewer's own talk with the X server: its connections
 * closed, with what was made on them.
 */
#include "app.h"

void x_close_connections(void)
{
   x_close_connection();
   x_forget_icon_pixmaps(); /* gone with the connection */
   x_stop_key_watch();
}
