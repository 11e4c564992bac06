// The GPU render nodes of this machine (/dev/dri/renderD*), which a private
// Xvfb never draws on.
#pragma once

#include <string>
#include <vector>

namespace x_harness {

// The directory the render nodes are looked for in: $REVERSE_BLEND_DRI_DIRECTORY
// when set (the tests name a stand-in there), else /dev/dri.
std::string render_node_directory();

// The paths of the render nodes in `directory`, sorted; empty when it has
// none or cannot be read.
std::vector<std::string> render_nodes(const std::string &directory);

}  // namespace x_harness
