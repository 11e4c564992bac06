// Keeps writes to standard output harmless whatever it is connected to.
//
// Errors in writing the console report are ignored and the program goes on to
// its event loop.  On POSIX systems two things would undo that: the SIGPIPE of
// a pipe whose reader has gone, and a closed standard output whose descriptor
// number the X connection then takes over.
#pragma once

// Call first thing, before anything opens a file or a connection.
void prepare_standard_output();
