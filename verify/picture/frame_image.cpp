/*
 * Turns a Frame into PNG bytes and back, and draws the picture of where a frame departs from its
 * expected rendering. Encoding and reading exist twice, through Windows' imaging codecs or through
 * libpng's simplified API, and the build takes one pair; writing and the mismatch image are
 * shared. A frame to be saved goes through encode_png into memory, and write_png then hands the
 * finished bytes to write_file. Failures come back as values: an error text beside empty bytes, or
 * an empty optional from read_png. The PNG is not asked for channel depths, so a frame read back
 * has the default 8 bits a channel whatever the original had.
 */
#include "picture/frame_image.h"

#ifdef _WIN32
#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <vector>
#else
#include <png.h>
#endif

namespace picture {

#ifdef _WIN32

namespace {

// A COM interface released when this goes out of scope.
template <typename Interface> struct Held {
    // Owns one reference. A creating call fills it through out(), which releases nothing first, so
    // fill it once; a copy would release the same reference again.
    Interface *pointer = nullptr;
    ~Held()
    {
        if (pointer)
            pointer->Release();
    }
    Interface **out() { return &pointer; }
    Interface *operator->() const { return pointer; }
};

std::string codec_failure(HRESULT step)
{
    // "0x", eight digits and the terminating null take 11 of the 16 bytes. HRESULT is signed,
    // hence the cast for %lX: E_OUTOFMEMORY reads 0x8007000E.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(step));
    return std::string("Windows' imaging codecs failed with ") + code;
}

// COM for the calling thread while it lives, where it was not there yet.
struct ComForThisThread {
    // S_FALSE, COM already there in the same mode, counts as success and needs its own
    // CoUninitialize. A thread already in another mode gives a failure code; COM still works
    // there, but that initialisation is not ours to undo.
    HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComForThisThread()
    {
        if (SUCCEEDED(initialised))
            CoUninitialize();
    }
};

// The frame as PNG bytes, through Windows' own imaging codecs; empty, with
// the reason in `error`, when they could not encode it.
std::string wic_png_bytes(const Frame &frame, std::string &error)
{
    // BGR is what every WIC PNG encoder takes as it is.
    std::vector<std::uint8_t> bgr(frame.pixels.size() * 3);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        bgr[3 * i] = frame.pixels[i].b;
        bgr[3 * i + 1] = frame.pixels[i].g;
        bgr[3 * i + 2] = frame.pixels[i].r;
    }
    const ComForThisThread com;
    // The COM objects go before COM does.
    std::string bytes;
    // Holds the first failure: each later step runs if this is still a success, so the code
    // reported at the end is that of the step that went wrong.
    HRESULT step;
    {
        Held<IWICImagingFactory> factory;
        Held<IStream> stream;
        Held<IWICBitmapEncoder> encoder;
        Held<IWICBitmapFrameEncode> image;
        // Passed to SetPixelFormat by address, which overwrites it with the format the encoder
        // will really take; hence the comparison after that call.
        WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
        // Rows are packed as in bgr, without padding: a width of 5 gives 15 bytes.
        const UINT stride = static_cast<UINT>(frame.width) * 3;
        step = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void **>(factory.out()));
        // TRUE ties the memory block to the stream, which frees it on its last release. The bytes
        // must therefore be copied out before this scope ends.
        if (SUCCEEDED(step))
            step = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
        if (SUCCEEDED(step))
            step = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
        if (SUCCEEDED(step))
            step = encoder->Initialize(stream.pointer, WICBitmapEncoderNoCache);
        if (SUCCEEDED(step))
            step = encoder->CreateNewFrame(image.out(), nullptr);
        if (SUCCEEDED(step))
            step = image->Initialize(nullptr);
        if (SUCCEEDED(step))
            step = image->SetSize(static_cast<UINT>(frame.width), static_cast<UINT>(frame.height));
        if (SUCCEEDED(step))
            step = image->SetPixelFormat(&format);
        if (SUCCEEDED(step) && format != GUID_WICPixelFormat24bppBGR)
            step = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        if (SUCCEEDED(step))
            step = image->WritePixels(static_cast<UINT>(frame.height), stride,
                                      static_cast<UINT>(bgr.size()), bgr.data());
        // The image is committed before its encoder; the PNG in the stream is complete after both.
        if (SUCCEEDED(step))
            step = image->Commit();
        if (SUCCEEDED(step))
            step = encoder->Commit();
        HGLOBAL memory = nullptr;
        if (SUCCEEDED(step))
            step = GetHGlobalFromStream(stream.pointer, &memory);
        // The stream's size, not the block's: the block may be larger.
        STATSTG status = {};
        if (SUCCEEDED(step))
            step = stream->Stat(&status, STATFLAG_NONAME);
        if (SUCCEEDED(step)) {
            const void *data = GlobalLock(memory);
            if (data)
                bytes.assign(static_cast<const char *>(data),
                             static_cast<std::size_t>(status.cbSize.QuadPart));
            GlobalUnlock(memory);
            if (!data)
                step = E_OUTOFMEMORY;
        }
    }
    // Empty bytes are how encode_png recognises a failure, so nothing partial may stay in them.
    if (FAILED(step)) {
        error = codec_failure(step);
        bytes.clear();
    }
    return bytes;
}

}  // namespace

EncodedPng encode_png(const Frame &frame)
{
    EncodedPng png{frame.width, frame.height, {}, {}};
    std::string error;
    png.bytes = wic_png_bytes(frame, error);
    if (png.bytes.empty())
        png.error = "cannot encode the PNG: " + error;
    return png;
}

std::optional<Frame> read_png(const std::string &path)
{
    // Declared before the COM pointers, so destroyed after them, on the early return too.
    const ComForThisThread com;
    std::optional<Frame> frame;
    Held<IWICImagingFactory> factory;
    Held<IWICBitmapDecoder> decoder;
    Held<IWICBitmapFrameDecode> image;
    Held<IWICFormatConverter> converter;
    const std::wstring wide_path(path.begin(), path.end());
    UINT width = 0, height = 0;
    HRESULT step = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory,
                                    reinterpret_cast<void **>(factory.out()));
    if (SUCCEEDED(step))
        step = factory->CreateDecoderFromFilename(wide_path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, decoder.out());
    if (SUCCEEDED(step))
        step = decoder->GetFrame(0, image.out());
    if (SUCCEEDED(step))
        step = factory->CreateFormatConverter(converter.out());
    // Whatever format the file has is converted to 24-bit BGR, so the copying below deals with one
    // layout.
    if (SUCCEEDED(step))
        step = converter->Initialize(image.pointer, GUID_WICPixelFormat24bppBGR,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom);
    if (SUCCEEDED(step))
        step = converter->GetSize(&width, &height);
    // After a failed step width and height are still 0 or unused: the copy is skipped and the
    // empty optional returned.
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    if (SUCCEEDED(step))
        step = converter->CopyPixels(nullptr, width * 3, static_cast<UINT>(bgr.size()),
                                     bgr.data());
    if (FAILED(step))
        return frame;
    frame.emplace();
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    frame->pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < frame->pixels.size(); ++i)
        frame->pixels[i] = {bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]};
    return frame;
}

#else

namespace {

// The pixel vector's memory is given to libpng directly, in both directions, with no copy in
// between.
static_assert(sizeof(Rgb) == 3, "Frame pixels are packed 8-bit RGB, as PNG_FORMAT_RGB wants");

png_image rgb_image(int width, int height)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    return image;
}

}  // namespace

EncodedPng encode_png(const Frame &frame)
{
    // Two passes: with a null buffer libpng reports the size needed, then the second call fills a
    // buffer of that size. A row stride of 0 means packed rows. If either call fails the bytes are
    // empty, and image.message has the reason.
    png_image image = rgb_image(frame.width, frame.height);
    png_alloc_size_t size = 0;
    EncodedPng png{frame.width, frame.height, {}, {}};
    if (png_image_write_to_memory(&image, nullptr, &size, 0, frame.pixels.data(), 0, nullptr)) {
        png.bytes.resize(size);
        if (!png_image_write_to_memory(&image, png.bytes.data(), &size, 0, frame.pixels.data(), 0,
                                       nullptr))
            png.bytes.clear();
    }
    if (png.bytes.empty())
        png.error = std::string("cannot encode the PNG: ") + image.message;
    else
        png.bytes.resize(size);
    png_image_free(&image);
    return png;
}

std::optional<Frame> read_png(const std::string &path)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    // Set between the two reading calls: the first fills in the file's own format, and this
    // replaces it with the one the second must deliver.
    image.format = PNG_FORMAT_RGB;
    Frame frame;
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
    if (!png_image_finish_read(&image, nullptr, frame.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return frame;
}

#endif

// Made in memory and written as a whole: libpng's own file writer removes its
// target when a write fails, even a device.
WriteResult write_png(const std::string &path, const EncodedPng &png)
{
    // Returns before write_file, so a failed encoding leaves whatever is at the path as it was.
    if (!png)
        return {png.error};
    return write_file(path, png.bytes);
}

WriteResult write_png(const std::string &path, const Frame &frame)
{
    return write_png(path, encode_png(frame));
}

// Starts from a copy of the frame and repaints it in place. Judged pixels outside their allowed
// range get mismatch_colour; the others, unjudged ones included, are dimmed to a third, so 200,
// 100, 50 becomes 66, 33, 16. Dimmed channels reach at most 85, which lets the mismatches stand
// out.
Frame mismatch_image(const Frame &frame, const Rendering &rendering)
{
    // The picture the frame was judged against, shared with the judging.
    const std::shared_ptr<const ExpectedPicture> expected =
        expected_picture(frame.width, frame.height, rendering);
    // Built from the frame's own channel depths, so that a shallow colour buffer is not marked
    // wrong for its coarser codes.
    const ChannelRanges ranges(frame.bits);
    Frame image = frame;
    for (int y = 0; y < frame.height; ++y) {
        Rgb *pixel = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
        int x = 0;
        // x and pixel carry on from run to run, and end is exclusive: runs ending at 3 and 8 cover
        // columns 0 to 2, then 3 to 7. The runs must come left to right and none may end beyond
        // the width. The allowed range is worked out once a run, as its pixels share one expected
        // colour.
        for (const ExpectedRun *run = expected->row_begin(y); run != expected->row_end(y); ++run) {
            const ChannelRanges::Allowed allowed = ranges.allowed(run->expected.colour);
            for (; x < run->end; ++x, ++pixel) {
                if (run->expected.judged && !allowed.match(*pixel))
                    *pixel = mismatch_colour;
                else
                    *pixel = {static_cast<std::uint8_t>(pixel->r / 3),
                              static_cast<std::uint8_t>(pixel->g / 3),
                              static_cast<std::uint8_t>(pixel->b / 3)};
            }
        }
    }
    return image;
}

}  // namespace picture
