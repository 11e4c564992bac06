// One vertex of the test picture: position, then texture coordinate.
#pragma once

struct SceneVertex {
    float x, y, z;
    float s, t;
};
