// The blend test scene: what the shell needs to set it up and to hand
// GLUT its reshape and display handlers.
#pragma once

// One-time set-up; call with the window's GL context current.
void init_scene();

// GLUT reshape handler: viewport and projection for the new window size.
void on_reshape(int width, int height);

// GLUT display handler: draws the one fixed test frame.
void on_display();
