/* Window and keyboard input, at the bottom of the viewer: Allegro's input
 * services, the window's close button, the key array brought up to date, and
 * the keys still held when a file selector opens.
 *
 * Allegro forgets the held keys whenever its window changes (every mode
 * switch), and when the new window gets the focus the server's repeats of a
 * key still held arrive as fresh presses: into a file selector's name field,
 * or as the ESC that cancels it. The X server's own keymap knows better, so
 * the wait before a selector asks it, for the keys the viewer acts on only: a
 * Shift held to type a capital into the name must not stall the selector.
 *
 * Nothing here calls anything else of the viewer but the key table's
 * look-ups, the X keymap and the signals, whose request to end is taken as a press of the
 * close button.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app.h"

/* Every poll yields this long, so that a waiting loop does not hold a
 * processor core (and starve the thread that updates the key array). */
static const int POLL_REST_MS = 1;
static const int KEY_RELEASE_WAIT_PASSES = 3000; /* about 3 s of key polls */
static const int KEY_REPEATS_SETTLE_MS = 30;
static const int ESC_KEYPRESS = (KEY_ESC << 8) | 27;
static const int CLOSE_REPEAT_MS = 100;
/* A loop asleep for a key event still looks at the keys this often, so that
 * no path of Allegro's that changes them without telling can hold it up. */
static const int KEY_EVENT_WAIT_MAX_MS = 100;

/* Set from the window's close button, which Allegro calls on its own thread:
 * the one flag a callback without arguments can reach. */
static std::atomic<int> close_button_pressed{0};

/* Key events and close presses so far, counted where Allegro's callbacks
 * (on its input thread) reach them, and the waiters they wake. */
static std::mutex input_event_mutex;
static std::condition_variable input_event_arrived;
static unsigned input_event_count = 0;

static void note_input_event(void)
{
   {
      const std::lock_guard<std::mutex> lock(input_event_mutex);
      input_event_count++;
   }
   input_event_arrived.notify_all();
}

/* on_key_event:
 *  Allegro's low-level keyboard callback: a key went down or up. Allegro has
 *  already changed the key array when it calls this.
 */
static void on_key_event(int scancode)
{
   (void)scancode;
   note_input_event();
}

/* on_close_button:
 *  Ends whatever file selector is open, as its ESC key would.
 */
static void on_close_button(void)
{
   close_button_pressed = 1;
   simulate_keypress(ESC_KEYPRESS);
   note_input_event();
}

/* repeat_close:
 *  A timer handler: a selector that was just opening when the close button
 *  was pressed empties the key buffer, so the ESC is sent again until the
 *  program has ended.
 */
static void repeat_close(void)
{
   if (close_requested())
      simulate_keypress(ESC_KEYPRESS);
}

/* start_input:
 *  Allegro's keyboard, timer and mouse, and the window's close button. The
 *  timer goes first: the first mode switch waits for its thread's first tick,
 *  27.5 ms after it starts, and the keyboard's set-up (the X input method,
 *  some 15 ms) then runs inside that wait instead of before it. The DOS
 *  build's fixed-rate timer switch (i_love_bill) has no counterpart on Unix,
 *  where Allegro's timer is a thread at a fixed rate anyway.
 */
void start_input(void)
{
   install_timer();
   install_keyboard();
   keyboard_lowlevel_callback = on_key_event;
   install_mouse();
   set_close_button_callback(on_close_button);
   install_int(repeat_close, CLOSE_REPEAT_MS);
}

/* close_requested:
 *  Non-zero once the window's close button has been pressed, or a signal
 *  has asked the program to end.
 */
int close_requested(void)
{
   return close_button_pressed || end_requested();
}

/* poll_keys:
 *  Brings the key array up to date where the keyboard driver needs it, and
 *  gives the processor away for a moment. A signal to end is obeyed here.
 */
void poll_keys(void)
{
   end_if_signalled();
   if (keyboard_needs_poll())
      poll_keyboard();
   rest(POLL_REST_MS);
}

/* input_events_seen:
 *  A mark for wait_for_keys, taken before the key array is read.
 */
unsigned input_events_seen(void)
{
   const std::lock_guard<std::mutex> lock(input_event_mutex);
   return input_event_count;
}

/* wait_for_keys:
 *  Between two passes of a loop that acts on the key array. While a key whose
 *  action repeats is held, a poll; otherwise the key array can only change
 *  through a key event, so this sleeps until one arrives (or the close button
 *  is pressed) after the mark `seen`. A keyboard that must be polled is polled.
 *  A signal to end is obeyed here.
 */
void wait_for_keys(unsigned seen, int repeating)
{
   end_if_signalled();
   if (repeating || keyboard_needs_poll()) {
      poll_keys();
      return;
   }
   std::unique_lock<std::mutex> lock(input_event_mutex);
   input_event_arrived.wait_for(lock, std::chrono::milliseconds(KEY_EVENT_WAIT_MAX_MS),
                                [seen] { return input_event_count != seen; });
}

/* wait_for_key_release:
 *  Waits until the key is no longer held (or the window is being closed).
 */
void wait_for_key_release(const VIEWER_KEY *k)
{
   while (key_is_held(k, key) && !close_requested())
      poll_keys();
}

/* physically_held:
 *  Non-zero while a key of the table is physically down: the X server's
 *  keymap says so; without a connection to ask it, Allegro's own key array.
 */
static int physically_held(const KEY_TABLE *keys)
{
   const int held = x_table_key_held(keys);
   return held >= 0 ? held : table_key_held(keys, key);
}

/* note_keys_up:
 *  Taken before the screen of a selector is set up: whether the table's keys
 *  were all up then, and when. The rest before the selector counts from
 *  there, so that the mode switch and the drawing spend most of it.
 */
KEYS_UP_SINCE note_keys_up(const KEY_TABLE *keys)
{
   KEYS_UP_SINCE since = {keys, 0, std::chrono::steady_clock::now()};
   since.keys_were_up = x_table_key_held(keys) == 0;
   return since;
}

/* settle_keys_for_selector:
 *  Waits (a while at most) until no key of the table is held, lets the
 *  last repeats arrive, then forgets the keys typed so far. The key that started a command
 *  or ended the turn may still be down when the selector opens, and its
 *  repeats would type into the selector's name or cancel it. The repeats have
 *  had their time once KEY_REPEATS_SETTLE_MS have passed since the keys were last seen
 *  all up after being held: since `since` was taken (when the keys were up
 *  then and have been since) or since the wait below.
 */
void settle_keys_for_selector(const KEYS_UP_SINCE *since)
{
   auto settled_from = since->keys_were_up ? since->at : std::chrono::steady_clock::now();
   int pass = 0;
   for (; pass < KEY_RELEASE_WAIT_PASSES && physically_held(since->keys) && !close_requested();
        pass++)
      poll_keys();
   if (pass > 0)
      settled_from = std::chrono::steady_clock::now();
   const auto rested = std::chrono::steady_clock::now() - settled_from;
   const long rested_ms = std::chrono::duration_cast<std::chrono::milliseconds>(rested).count();
   if (rested_ms < KEY_REPEATS_SETTLE_MS)
      rest(static_cast<unsigned>(KEY_REPEATS_SETTLE_MS - rested_ms));
   clear_keybuf();
}

/* A key held on while a picture is shown is asked about this often. */
static const int KEYS_UP_POLL_MS = 5;
static const int KEY_ARRAY_CATCH_UP_PASSES = 300; /* about 0.3 s of key polls */

/* wait_until_table_keys_up:
 *  Waits until no key of the table is physically down (or the window is
 *  being closed), then forgets the keys typed so far: so that a key still
 *  held from before a new screen does not act on it. Modifiers do not count.
 *  Without a connection to ask the X server, Allegro's key array answers.
 */
void wait_until_table_keys_up(const KEY_TABLE *keys)
{
   while (physically_held(keys) && !close_requested()) {
      end_if_signalled();
      rest(KEYS_UP_POLL_MS);
   }
   /* The server's keymap can be up before Allegro's input thread has taken
      the release (an ESC that cancelled a selector, say, still down in the
      key array): so the key array must agree, for a while at most. */
   for (int pass = 0; pass < KEY_ARRAY_CATCH_UP_PASSES && !close_requested(); pass++) {
      if (!table_key_held(keys, key))
         break;
      poll_keys();
   }
   clear_keybuf();
}

/* wait_until_key_up:
 *  The same for one key, without forgetting the keys typed: after a new
 *  window of the same picture, whose other keys act at once.
 */
void wait_until_key_up(const VIEWER_KEY *k)
{
   while (!close_requested()) {
      const int held = x_key_held(k);
      if (held == 0 || (held < 0 && !key_is_held(k, key)))
         return;
      end_if_signalled();
      rest(KEYS_UP_POLL_MS);
   }
}

/* wait_for_any_key:
 *  Sleeps until a key is pressed (one that gives a key code: not a modifier
 *  alone) or the window is being closed; 1 for a key. The key pressed is
 *  taken out of the key buffer.
 */
int wait_for_any_key(void)
{
   for (;;) {
      const unsigned seen = input_events_seen();
      if (close_requested())
         return 0;
      if (keypressed()) {
         readkey();
         return 1;
      }
      wait_for_keys(seen, 0);
   }
}
