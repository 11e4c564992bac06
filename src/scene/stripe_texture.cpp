// A 16x16 texture of one-texel vertical stripes: half-intensity red in even
// columns, full green in odd ones, every texel with alpha 128.  Nearest
// filtering keeps the stripes sharp, so each one shows as a band of its own.
#include "scene/stripe_texture.h"

#include "platform/gl_headers.h"

namespace {

constexpr int stripe_size = 16;
constexpr int texel_bytes = 4;

struct StripeImage {
    GLubyte texels[stripe_size][stripe_size][texel_bytes];
};

constexpr StripeImage make_stripe_image()
{
    StripeImage image{};
    for (int row = 0; row < stripe_size; ++row) {
        for (int column = 0; column < stripe_size; ++column) {
            const bool even = column % 2 == 0;
            GLubyte *texel = image.texels[row][column];
            texel[0] = even ? 128 : 0;
            texel[1] = even ? 0 : 255;
            texel[2] = 0;
            texel[3] = 128;
        }
    }
    return image;
}

}  // namespace

static constexpr StripeImage stripe_image = make_stripe_image();
static GLuint stripe_texture;

void init_stripe_texture()
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(1, &stripe_texture);
    glBindTexture(GL_TEXTURE_2D, stripe_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, stripe_size, stripe_size, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, stripe_image.texels);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    // Level 0 alone makes the texture complete with a nearest minifying filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}
