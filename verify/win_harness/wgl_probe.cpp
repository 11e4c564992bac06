/*
 * Runs the driver's questions in a child and turns what comes back into a result for the parent.
 * In the child, ask_driver_here names each step in a record before taking it and writes the
 * answers as it gets them, so the text so far shows how far it came. In the parent, a
 * WglDriverProbe starts the child and gathers its output in text_, which colour_bits and result
 * both add to through take_output. The result rests on the records first, and on how the child
 * ended only when they settle nothing.
 */
#include "win_harness/wgl_probe.h"

#include "picture/probe_records.h"
#include "picture/wide_text.h"
#include "platform/gl_proc_address.h"
#include "x_harness/deadline.h"

#include <windows.h>
#include <GL/gl.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace win_harness {

const char *const ask_driver_option = "--ask-driver-in-child";

namespace {

const char *const step_pixel_format = "choosing a pixel format for a hidden window";
// The bits of red, green and blue of the pixel format chosen: "5 6 5".
const char *const colour_bits_tag = "bits";

// Written straight to the handle, past the C runtime's buffers, so that a record is not lost when
// the driver crashes just after it. A failed or short write ends the child with status 1, as it
// has no other way to answer.
void write_record(const std::string &tag, const std::string &value)
{
    const std::string record = picture::probe_record(tag, value);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (!WriteFile(output, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) ||
        written != record.size())
        ExitProcess(1);
    FlushFileBuffers(output);
}

// glGetString gives null on an error or without a current context, and a std::string cannot be
// made from null.
std::string gl_string(GLenum name)
{
    const GLubyte *text = glGetString(name);
    return text ? reinterpret_cast<const char *>(text) : "(null)";
}

std::string own_path()
{
    // Long enough for any path Windows allows (32767 characters).
    std::wstring path(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // GetModuleFileNameW returns 0 on failure and the full buffer size when it cuts the path
    // short; both give an empty path here. Otherwise the padding of zeros after the path is
    // dropped.
    path.resize(length > 0 && length < path.size() ? length : 0);
    return picture::utf8_text(path);
}

// A crash of the driver ends the child at once with the exception's code,
// which the parent names: no crash dialog or debugger (Wine starts one)
// keeps it waiting.
LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS *exception)
{
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int ask_driver_here()
{
    SetUnhandledExceptionFilter(end_with_exception_code);
    // The exit status is 0 here too: the reason travels in the "failure" record, which the parent
    // reads before it looks at the ending.
    auto give_up = [](const std::string &why) {
        write_record("failure", why);
        return 0;
    };
    write_record("step", step_pixel_format);
    WNDCLASSA window_class = {};
    window_class.style = CS_OWNDC;
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "reverse-blend-check driver probe";
    RegisterClassA(&window_class);
    // Never shown: a context can be made current on it all the same.
    const HWND window = CreateWindowA(window_class.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0,
                                      16, 16, nullptr, nullptr, window_class.hInstance, nullptr);
    // GetDC(nullptr) would give the DC of the whole screen, so a window that was not made must not
    // get that far.
    const HDC device = window ? GetDC(window) : nullptr;
    if (!device)
        return give_up("no hidden window could be made to ask the driver through");
    // What GLUT asks for GLUT_RGB | GLUT_DOUBLE.
    PIXELFORMATDESCRIPTOR wanted = {};
    wanted.nSize = sizeof wanted;
    wanted.nVersion = 1;
    wanted.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    wanted.iPixelType = PFD_TYPE_RGBA;
    wanted.cColorBits = 24;
    wanted.cDepthBits = 24;
    wanted.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(device, &wanted);
    // The format has to be set before wglCreateContext, which makes a context for the format the
    // DC has.
    if (format == 0 || !SetPixelFormat(device, format, &wanted))
        return give_up("the driver offers no RGB double-buffered pixel format");
    PIXELFORMATDESCRIPTOR chosen = {};
    // ChoosePixelFormat gives the nearest match, not always what was asked: 24 bits wanted may
    // become "5 6 5". Should the description fail, the record is left out and the probe goes on.
    if (DescribePixelFormat(device, format, sizeof chosen, &chosen))
        write_record(colour_bits_tag, std::to_string(chosen.cRedBits) + " " +
                                          std::to_string(chosen.cGreenBits) + " " +
                                          std::to_string(chosen.cBlueBits));

    write_record("step", picture::probe_step_context);
    const HGLRC context = wglCreateContext(device);
    if (!context || !wglMakeCurrent(device, context))
        return give_up("the driver made no GL context");

    write_record("step", picture::probe_step_strings);
    const std::string extensions = gl_string(GL_EXTENSIONS);
    write_record("vendor", gl_string(GL_VENDOR));
    write_record("version", gl_string(GL_VERSION));
    write_record("renderer", gl_string(GL_RENDERER));
    write_record("extensions", extensions);

    write_record("step", picture::probe_step_entry_point);
    // Asked while the context is current, as WGL looks entry points up for the current context.
    write_record("entry", gl_proc_address("glBlendEquationEXT") ? "1" : "0");
    write_record("done", "");
    // Without tearing the context down: a driver that crashes there has
    // answered already, and the parent has what it needs.
    ExitProcess(0);
}

WglDriverProbe::WglDriverProbe()
{
    LaunchOptions options;
    options.path = own_path();
    options.arguments = {ask_driver_option};
    options.stdout_to_pipe = true;
    // The child starts here. A failed start is not reported until result is called.
    child_.emplace(options);
}

// The whole text is parsed again each time, since one read may end in the middle of a record that
// the next completes.
void WglDriverProbe::take_output()
{
    text_ += child_->read_output();
    for (const auto &[tag, value] : picture::parse_probe_records(text_)) {
        picture::ChannelBits bits;
        std::istringstream words(value);
        // Three numbers above zero are needed: "5 6 5" sets red 5, green 6 and blue 5, while "5 6"
        // or "8 8 0" leaves colour_bits_ as it was.
        if (tag == colour_bits_tag && words >> bits.red >> bits.green >> bits.blue &&
            bits.red > 0 && bits.green > 0 && bits.blue > 0)
            colour_bits_ = bits;
    }
}

std::optional<picture::ChannelBits> WglDriverProbe::colour_bits(double seconds)
{
    const auto deadline = x_harness::deadline_after(seconds);
    while (child_->started() && !colour_bits_ && !ended_) {
        take_output();
        // The wait of 20 ms also paces the loop. The end is kept in ended_, so that a later call
        // does not wait again for a child that is gone.
        ended_ = child_->wait_for_end(0.02).has_value();
        if (std::chrono::steady_clock::now() > deadline)
            break;
    }
    // Read once more, for what the child wrote between the last read and its end.
    take_output();
    return colour_bits_;
}

picture::ProbeResult WglDriverProbe::result(double seconds,
                                            const std::function<bool()> &keep_waiting)
{
    picture::ProbeResult result;
    if (!child_->started()) {
        result.failure = "cannot start a process to ask the driver: " + child_->start_error();
        return result;
    }
    const auto deadline = x_harness::deadline_after(seconds);
    std::optional<Ending> ending;
    for (;;) {
        // Read on every pass, not just at the end: a child that fills the pipe would block in
        // WriteFile and never finish.
        take_output();
        ending = child_->wait_for_end(0.02);
        if (ending || std::chrono::steady_clock::now() > deadline || !keep_waiting())
            break;
    }
    take_output();
    // Stays false when the loop stopped for the deadline or for keep_waiting; the kill below does
    // not change it.
    const bool answered = ending.has_value();
    child_->kill_now();
    const std::string &text = text_;
    const picture::ProbeAnswers answers = picture::read_probe_answers(text, step_pixel_format);
    result = answers.result;
    // Answers count whatever the ending was, so a driver that crashes after giving them is still
    // reported by what it said.
    if (result.driver || !result.failure.empty())
        return result;
    std::ostringstream why;
    if (!answered)
        why << "the driver did not answer within " << seconds << " s";
    else if (ending->by_exception())
        why << "the driver crashed (" << describe_ending(*ending) << ")";
    else if (ending->exited_with(3))
        why << "the driver aborted (exit status 3, as abort() ends a program on Windows)";
    else
        why << "the driver ended the process with " << describe_ending(*ending);
    // The step tells where it stopped: a hang while choosing the format, with `seconds` 10, reads
    // "the driver did not answer within 10 s while choosing a pixel format for a hidden window".
    why << " while " << answers.last_step;
    result.failure = why.str();
    return result;
}

}  // namespace win_harness
