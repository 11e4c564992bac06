#include "measurements.h"

std::string measurement_text(const Measurements &measurements)
{
    std::string text;
    if (measurements.blend_unit)
        text += blend_unit_table(*measurements.blend_unit);
    return text;
}
