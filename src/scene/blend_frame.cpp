// The scene set-up and the test frame.
//
// The frame draws a white background triangle, then a grey triangle onto it
// with both blend factors at one.  Where the driver offers reverse
// subtraction, that triangle shows background minus grey and comes out darker
// than the background; otherwise the default additive equation applies and it
// comes out brighter.  The same grey triangle, unblended, is drawn below it
// for reference.
#include "scene/scene.h"
#include "scene/extension_probe.h"
#include "scene/scene_geometry.h"
#include "scene/stripe_texture.h"
#include "platform/gl_headers.h"

#include <GL/glext.h>
#include <GL/glut.h>

// Null when the driver does not offer reverse subtraction.
static PFNGLBLENDEQUATIONEXTPROC blend_equation_ext;

void init_scene()
{
    blend_equation_ext = probe_blend_subtract();
    init_stripe_texture();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // Last, the vertex table, copied from its const values: set-up gives the
    // scene all of its state in this one order, before anything is drawn,
    // and this copy is the only write scene_vertices ever gets.
    fill_scene_vertices();
}

static void draw_triangle(int first_vertex)
{
    glBegin(GL_TRIANGLES);
    for (int i = first_vertex; i < first_vertex + 3; ++i) {
        glTexCoord2fv(&scene_vertices[i].s);
        glVertex3fv(&scene_vertices[i].x);
    }
    glEnd();
}

void on_display()
{
    glClear(GL_COLOR_BUFFER_BIT);

    glColor4ub(255, 255, 255, 255);
    glDisable(GL_BLEND);
    draw_triangle(0);

    glColor4ub(128, 128, 128, 255);
    if (blend_equation_ext != nullptr)
        blend_equation_ext(GL_FUNC_REVERSE_SUBTRACT_EXT);
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_BLEND);
    draw_triangle(3);

    glDisable(GL_BLEND);
    draw_triangle(6);

    glFlush();
    glutSwapBuffers();
}
