// Reverse subtractive blending test.
//
// Opens one 300x300 window and draws a fixed frame: a white striped
// background triangle, a grey triangle blended onto it by reverse subtraction
// (background minus triangle) and the same grey triangle unblended below it.
// Where the driver subtracts, the upper grey triangle is darker than the
// background around it; where it lacks GL_EXT_blend_subtract the triangle is
// added instead and comes out brighter.
//
// Keys:
//   Escape     quit (exit status 1)
//   any other  redraw the frame
#include "platform/standard_output.h"
#include "scene/scene.h"
#include "shell/console_report.h"

#include <GL/glut.h>
#include <cstdlib>

static constexpr unsigned char escape_key = 27;

static void on_keyboard(unsigned char key, int /*x*/, int /*y*/)
{
    if (key == escape_key)
        std::exit(1);
    glutPostRedisplay();
}

int main(int argc, char **argv)
{
    prepare_standard_output();
    glutInit(&argc, argv);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(300, 300);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    if (glutCreateWindow("Reverse subtractive blending") == 0)
        return 1;

    init_scene();
    glutReshapeFunc(on_reshape);
    glutKeyboardFunc(on_keyboard);
    glutDisplayFunc(on_display);
    print_console_report();

    glutMainLoop();
    return 0;
}
