// The striped texture that all three triangles carry.
#pragma once

// Uploads the stripe image, binds it and turns texturing on for the rest of
// the run.
void init_stripe_texture();
