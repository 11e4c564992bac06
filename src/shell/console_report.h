// The banner and the GL identification strings, written to standard output
// so that whoever runs the test can see which driver drew the picture.
#pragma once

// Call with the window's GL context current.
void print_console_report();
