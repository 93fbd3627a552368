/* The key table's look-ups. The view loop, the help overlay and the waits for
 * keys to be up all read the one table of the program running, so a key is a
 * row and the function it names.
 */
#include "app.h"

void make_key_table(KEY_TABLE *table, const VIEWER_KEY *viewer_rows, int viewer_count,
                    const VIEWER_KEY *own_rows, int own_count)
{
   table->count = 0;
   for (int i = 0; i < viewer_count && table->count < KEY_TABLE_MAX; i++)
      table->rows[table->count++] = &viewer_rows[i];
   for (int i = 0; i < own_count && table->count < KEY_TABLE_MAX; i++)
      table->rows[table->count++] = &own_rows[i];
}

int key_is_held(const VIEWER_KEY *k, const volatile char *held)
{
   for (int i = 0; i < KEY_NAMES_MAX && k->scancodes[i]; i++) {
      if (held[k->scancodes[i]])
         return 1;
   }
   return 0;
}

int table_key_held(const KEY_TABLE *table, const volatile char *held)
{
   for (int i = 0; i < table->count; i++) {
      if (key_is_held(table->rows[i], held))
         return 1;
   }
   return 0;
}

/* find_held_key:
 *  The first key of the table with this timing that is held and acts, or
 *  NULL.
 */
const VIEWER_KEY *find_held_key(const KEY_TABLE *table, KEY_TIMING timing,
                                const volatile char *held)
{
   for (int i = 0; i < table->count; i++) {
      const VIEWER_KEY *k = table->rows[i];
      if (k->timing == timing && k->act && key_is_held(k, held))
         return k;
   }
   return nullptr;
}

/* find_command_key:
 *  The first KEY_IN_TURN_ORDER key held, in this turn's order, or NULL.
 */
const VIEWER_KEY *find_command_key(const KEY_TABLE *table, int turn, const volatile char *held)
{
   const VIEWER_KEY *found = nullptr;
   int found_rank = 0;
   for (int i = 0; i < table->count; i++) {
      const VIEWER_KEY *k = table->rows[i];
      const int rank = turn == 0 ? k->first_turn_rank : k->later_turn_rank;
      if (k->timing != KEY_IN_TURN_ORDER || !k->act || rank < 1 || !key_is_held(k, held))
         continue;
      if (!found || rank < found_rank) {
         found = k;
         found_rank = rank;
      }
   }
   return found;
}
