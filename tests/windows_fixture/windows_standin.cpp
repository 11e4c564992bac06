// A stand-in for reverse-blend.exe in the Windows tests, one of:
//   late-redraw  the program's window and scene, but its first frame is
//                drawn 40 pixels to the right of where it belongs; a key (any
//                but Escape, which quits with status 1) makes it redraw, and
//                that redraw waits 300 ms before it draws the scene where it
//                should be: a check that reads the redrawn frame before it is
//                on the screen judges the displaced one
//   no-window    shows no window; ends after 60 s
//   no-window-parent  starts another copy of itself in no-window mode, with
//                the same further arguments, and shows no window either: what
//                the program starts must end with it
//   cover        a plain window at the top left, always on top, titled
//                "Covering window", that stays until it is ended
#include "platform/gl_headers.h"
#include "scene/scene.h"

#include <GL/glut.h>

#include <cstring>
#include <string>

namespace {

bool keyed = false;

void on_late_display()
{
    if (keyed)
        Sleep(300);
    glViewport(keyed ? 0 : 40, 0, glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));
    on_display();
}

void on_key(unsigned char key, int, int)
{
    if (key == 27)
        std::exit(1);
    keyed = true;
    glutPostRedisplay();
}

int late_redraw(int argc, char **argv)
{
    glutInit(&argc, argv);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(300, 300);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    glutCreateWindow("Reverse subtractive blending");
    init_scene();
    glutReshapeFunc(on_reshape);
    glutKeyboardFunc(on_key);
    glutDisplayFunc(on_late_display);
    glutMainLoop();
    return 0;
}

int no_window_parent(int argc, char **argv)
{
    std::string line = "\"" + std::string(argv[0]) + "\" no-window";
    for (int i = 2; i < argc; ++i)
        line += " " + std::string(argv[i]);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child))
        return 2;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    Sleep(60000);
    return 0;
}

int cover()
{
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    window_class.lpszClassName = "windows_standin cover";
    RegisterClassA(&window_class);
    const HWND window = CreateWindowExA(WS_EX_TOPMOST, window_class.lpszClassName,
                                        "Covering window", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400,
                                        nullptr, nullptr, window_class.hInstance, nullptr);
    if (!window)
        return 2;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "late-redraw") == 0)
        return late_redraw(argc, argv);
    if (std::strcmp(mode, "no-window") == 0) {
        Sleep(60000);
        return 0;
    }
    if (std::strcmp(mode, "no-window-parent") == 0)
        return no_window_parent(argc, argv);
    if (std::strcmp(mode, "cover") == 0)
        return cover();
    return 2;
}
