#pragma once

#include <vector>

#include <allegro5/allegro.h>

// Owns every picture the game loads and hands out integer IDs for them, so
// that components keep IDs and never bitmap handles.
class Graphics
{
public:
    Graphics();
    ~Graphics();
    Graphics(const Graphics &) = delete;
    Graphics &operator=(const Graphics &) = delete;

    // Returns the new picture's ID, counting from 0 in load order, or -1 if
    // it cannot be loaded. Loading a file twice gives two IDs.
    int Load(const char *filename);

    // Draws the picture onto the current target; an invalid ID draws nothing.
    void Blit(int id, float x, float y, int flags);

    bool IsValidID(int id) const;

private:
    // The new picture's ID, or -1 for none.
    int Keep(ALLEGRO_BITMAP *picture);

    std::vector<ALLEGRO_BITMAP *> bitmap;
};
