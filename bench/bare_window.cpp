// The floor for the benchmark: the same GLUT set-up and window as
// reverse-blend (300x300 at (0, 0), RGB, double-buffered, the same title),
// with a display handler that only clears and swaps.  Escape ends it with
// status 1 and any other key asks for a redraw, as in the program, so that
// the two can be timed and driven alike.
#include <GL/glut.h>
#include <cstdlib>

static constexpr unsigned char escape_key = 27;

static void on_keyboard(unsigned char key, int /*x*/, int /*y*/)
{
    if (key == escape_key)
        std::exit(1);
    glutPostRedisplay();
}

static void on_display()
{
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
}

int main(int argc, char **argv)
{
    glutInit(&argc, argv);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(300, 300);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    if (glutCreateWindow("Reverse subtractive blending") == 0)
        return 1;

    glutKeyboardFunc(on_keyboard);
    glutDisplayFunc(on_display);
    glutMainLoop();
    return 0;
}
