// Bytes as base64 text, for the pictures a page carries in data: URLs.
#pragma once

#include <string>

std::string base64(const std::string &bytes);
