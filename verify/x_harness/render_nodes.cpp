#include "x_harness/render_nodes.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>

namespace x_harness {

std::string render_node_directory()
{
    const char *stand_in = std::getenv("REVERSE_BLEND_DRI_DIRECTORY");
    return stand_in && *stand_in ? stand_in : "/dev/dri";
}

std::vector<std::string> render_nodes(const std::string &directory)
{
    std::vector<std::string> found;
    DIR *entries = opendir(directory.c_str());
    if (!entries)
        return found;
    // A directory of a machine has a few nodes; a stand-in cannot make us
    // read without end.
    constexpr std::size_t most_entries = 4096;
    std::size_t seen = 0;
    while (const dirent *entry = readdir(entries)) {
        if (++seen > most_entries)
            break;
        const std::string name = entry->d_name;
        if (name.rfind("renderD", 0) == 0)
            found.push_back(directory + "/" + name);
    }
    closedir(entries);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace x_harness
