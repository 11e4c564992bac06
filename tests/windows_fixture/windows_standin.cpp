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
//   behind       a window at the top left titled "Window behind", striped in
//                many colours, under whatever opens after it: what a window
//                never drawn into shows
//   off-screen   the program's window and scene, its left part on the
//                screen and the rest beyond its right edge
//   crash-at-once     dies of an access violation before it shows a window
//   crash-on-key  shows the program's window and scene, and dies of an
//                access violation on a key
#include "platform/gl_headers.h"
#include "scene/scene.h"

#include <GL/glut.h>

#include <cstdlib>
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

// The program's window at `x` on the screen, drawn by `display`.
void show_scene_window(int &argc, char **argv, int x, void (*display)())
{
    glutInit(&argc, argv);
    glutInitWindowPosition(x, 0);
    glutInitWindowSize(300, 300);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    glutCreateWindow("Reverse subtractive blending");
    init_scene();
    glutReshapeFunc(on_reshape);
    glutKeyboardFunc(on_key);
    glutDisplayFunc(display);
}

int late_redraw(int argc, char **argv)
{
    show_scene_window(argc, argv, 0, on_late_display);
    glutMainLoop();
    return 0;
}

int off_screen(int argc, char **argv)
{
    show_scene_window(argc, argv, GetSystemMetrics(SM_CXSCREEN) - 150, on_display);
    glutMainLoop();
    return 0;
}

// An access violation that no handler takes, as a bad write would raise.
[[noreturn]] void crash()
{
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

void crash_on_key(unsigned char, int, int) { crash(); }

int crash_on_key(int argc, char **argv)
{
    show_scene_window(argc, argv, 0, on_display);
    glutKeyboardFunc(crash_on_key);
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

// Vertical stripes of eight colours, 10 pixels wide.
LRESULT CALLBACK paint_stripes(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message != WM_PAINT)
        return DefWindowProcA(window, message, w, l);
    PAINTSTRUCT paint;
    const HDC device = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    for (int x = 0; x < client.right; x += 10) {
        const int step = x / 10;
        const HBRUSH brush = CreateSolidBrush(RGB(step & 1 ? 255 : 40, step & 2 ? 255 : 80,
                                                  step & 4 ? 255 : 120));
        const RECT stripe = {x, 0, x + 10, client.bottom};
        FillRect(device, &stripe, brush);
        DeleteObject(brush);
    }
    EndPaint(window, &paint);
    return 0;
}

// A window at the top left that stays until it is ended: always on top and
// grey, or beneath what opens later and striped.
int plain_window(bool on_top)
{
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = on_top ? DefWindowProcA : paint_stripes;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    window_class.lpszClassName = "windows_standin plain";
    RegisterClassA(&window_class);
    const HWND window = CreateWindowExA(
        on_top ? WS_EX_TOPMOST : 0, window_class.lpszClassName,
        on_top ? "Covering window" : "Window behind", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400,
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
        return plain_window(true);
    if (std::strcmp(mode, "behind") == 0)
        return plain_window(false);
    if (std::strcmp(mode, "off-screen") == 0)
        return off_screen(argc, argv);
    if (std::strcmp(mode, "crash-at-once") == 0)
        crash();
    if (std::strcmp(mode, "crash-on-key") == 0)
        return crash_on_key(argc, argv);
    return 2;
}
