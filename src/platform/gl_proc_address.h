// Looks up a GL extension function for the current context.
//
// On Windows this is WGL's own lookup; elsewhere it goes through GLX.  The
// contract is the same everywhere: the function's name in, its entry point
// for the current context out, or null when there is none.
#pragma once

using GlProc = void (*)();

GlProc gl_proc_address(const char *name);
