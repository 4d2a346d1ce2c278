// The least Allegro 5 program that shows the game's window: 640x480, titled
// "Quillorn", cleared to the same blue on every 60 Hz tick, ending on the
// close request. Written as Allegro's own examples write a main loop, waiting
// for events. Given a PNG path, it loads that picture from a plain file at
// start-up, as the game loads its menu picture from data.dat.
#include <cstdio>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

int main(int argc, char **argv)
{
    if (!al_init())
    {
        std::puts("Error initializing Allegro.");
        return 1;
    }
    ALLEGRO_DISPLAY *display = al_create_display(640, 480);
    if (!display)
    {
        std::puts("Error creating the display.");
        return 1;
    }
    al_set_window_title(display, "Quillorn");
    ALLEGRO_TIMER *timer = al_create_timer(1.0 / 60.0);
    if (!timer)
    {
        std::puts("Error creating timer.");
        return 1;
    }
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    if (!queue)
    {
        std::puts("Error creating event queue.");
        return 1;
    }
    if (!al_init_image_addon())
    {
        std::puts("Error initializing the image addon.");
        return 1;
    }
    ALLEGRO_BITMAP *picture = argc > 1 ? al_load_bitmap(argv[1]) : nullptr;

    al_register_event_source(queue, al_get_display_event_source(display));
    al_register_event_source(queue, al_get_timer_event_source(timer));
    al_start_timer(timer);

    for (;;)
    {
        ALLEGRO_EVENT event;
        al_wait_for_event(queue, &event);
        if (event.type == ALLEGRO_EVENT_DISPLAY_CLOSE)
            break;
        if (event.type == ALLEGRO_EVENT_TIMER)
        {
            al_clear_to_color(al_map_rgb(31, 131, 194));
            al_flip_display();
        }
    }

    if (picture)
        al_destroy_bitmap(picture);
    al_destroy_event_queue(queue);
    al_destroy_timer(timer);
    al_destroy_display(display);
    return 0;
}
