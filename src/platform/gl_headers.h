// The GL headers the program uses.  The Windows SDK's <GL/gl.h> and
// <GL/glu.h> need the calling-convention macros of <windows.h> before them
// (mingw-w64's define their own); elsewhere they stand alone.
#pragma once

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#endif
#include <GL/gl.h>
#include <GL/glu.h>
