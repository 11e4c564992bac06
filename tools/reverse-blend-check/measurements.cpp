/*
 * Joins the tables of whichever measurements are present into one text, blend unit first and fault
 * region last, with no separator added between them.
 */
#include "measurements.h"

std::string measurement_text(const Measurements &measurements)
{
    std::string text;
    if (measurements.blend_unit)
        text += blend_unit_table(*measurements.blend_unit);
    if (measurements.placement)
        text += placement_table(*measurements.placement);
    if (measurements.stripes)
        text += stripe_table(*measurements.stripes);
    if (measurements.fault_region)
        text += fault_region_table(*measurements.fault_region);
    return text;
}
