// Where the three triangles lie and how they are seen.
//
// All vertices are on the plane z = -100 and the model-view matrix stays the
// identity, so the positions are eye coordinates.  A 145 degree field of view
// reaches about 317 units each way on that plane, enough to hold the whole
// background triangle in a square window.
#include "scene/scene.h"
#include "scene/scene_geometry.h"

#include "platform/gl_headers.h"

SceneVertex scene_vertices[scene_vertex_count];

static const SceneVertex scene_vertex_values[scene_vertex_count] = {
    // background
    {-300.0f, -200.0f, -100.0f, 0.0f, 0.0f},
    { 200.0f, -200.0f, -100.0f, 1.0f, 0.0f},
    { 200.0f,  300.0f, -100.0f, 1.0f, 1.0f},
    // blended
    {   0.0f,    0.0f, -100.0f, 0.0f, 0.0f},
    { 100.0f,    0.0f, -100.0f, 1.0f, 0.0f},
    { 100.0f,  100.0f, -100.0f, 1.0f, 1.0f},
    // reference: the blended triangle moved 100 units down
    {   0.0f, -100.0f, -100.0f, 0.0f, 0.0f},
    { 100.0f, -100.0f, -100.0f, 1.0f, 0.0f},
    { 100.0f,    0.0f, -100.0f, 1.0f, 1.0f},
};

void fill_scene_vertices()
{
    for (int i = 0; i < scene_vertex_count; ++i)
        scene_vertices[i] = scene_vertex_values[i];
}

void on_reshape(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The aspect ratio stays 1.0: a non-square window shows the picture
    // stretched to fill it.
    gluPerspective(145.0, 1.0, 0.01, 1000.0);
    glMatrixMode(GL_MODELVIEW);
}
