// The vertex table of the test picture, shared by the set-up and the frame.
#pragma once

#include "scene/scene_vertex.h"

// Records 0-2: background, 3-5: blended triangle, 6-8: reference triangle.
constexpr int scene_vertex_count = 9;
extern SceneVertex scene_vertices[scene_vertex_count];

// Fills scene_vertices; the last step of init_scene.
void fill_scene_vertices();
