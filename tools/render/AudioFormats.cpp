#include "AudioFormats.h"

#include <sndfile.h>

#include <array>

namespace audioFormats
{
namespace
{
struct Container
{
    int code;
    const char* name;
    std::initializer_list<const char*> extensions;
};

const std::array<Container, 8> containers { {
    { SF_FORMAT_WAV, "WAV", { ".wav", ".wave" } },
    { SF_FORMAT_WAVEX, "WAV", { ".wav", ".wave" } },
    { SF_FORMAT_RF64, "RF64", { ".wav", ".rf64" } },
    { SF_FORMAT_W64, "Wave64", { ".w64" } },
    { SF_FORMAT_AIFF, "AIFF", { ".aif", ".aiff", ".aifc" } },
    { SF_FORMAT_FLAC, "FLAC", { ".flac" } },
    { SF_FORMAT_OGG, "Ogg", { ".ogg", ".oga", ".opus" } },
    { SF_FORMAT_MPEG, "MP3", { ".mp3" } },
} };

struct SampleFormat
{
    int code;
    int bits;
    bool integer, lossy;
};

constexpr std::array<SampleFormat, 12> sampleFormats { {
    { SF_FORMAT_PCM_S8, 8, true, false },
    { SF_FORMAT_PCM_U8, 8, true, false },
    { SF_FORMAT_PCM_16, 16, true, false },
    { SF_FORMAT_PCM_24, 24, true, false },
    { SF_FORMAT_PCM_32, 32, true, false },
    { SF_FORMAT_FLOAT, 32, false, false },
    { SF_FORMAT_DOUBLE, 64, false, false },
    { SF_FORMAT_VORBIS, 0, false, true },
    { SF_FORMAT_OPUS, 0, false, true },
    { SF_FORMAT_MPEG_LAYER_I, 0, false, true },
    { SF_FORMAT_MPEG_LAYER_II, 0, false, true },
    { SF_FORMAT_MPEG_LAYER_III, 0, false, true },
} };

const Container* containerOf (int format)
{
    for (const auto& container : containers)
        if (container.code == (format & SF_FORMAT_TYPEMASK))
            return &container;
    return nullptr;
}

const SampleFormat* sampleFormatOf (int format)
{
    for (const auto& sampleFormat : sampleFormats)
        if (sampleFormat.code == (format & SF_FORMAT_SUBMASK))
            return &sampleFormat;
    return nullptr;
}
} // namespace

bool isReadable (int format) noexcept
{
    return containerOf (format) != nullptr && sampleFormatOf (format) != nullptr;
}

bool isInteger (int format) noexcept
{
    const auto* sampleFormat = sampleFormatOf (format);
    return sampleFormat != nullptr && sampleFormat->integer;
}

int bitsPerSample (int format) noexcept
{
    const auto* sampleFormat = sampleFormatOf (format);
    return sampleFormat != nullptr ? sampleFormat->bits : 0;
}

int bytesPerStoredSample (int format) noexcept
{
    const auto* sampleFormat = sampleFormatOf (format);
    const auto compressed = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC || sampleFormat == nullptr || sampleFormat->lossy;
    return compressed ? 0 : sampleFormat->bits / 8;
}

int outputFormatFor (int inputFormat) noexcept
{
    const auto* sampleFormat = sampleFormatOf (inputFormat);
    return sampleFormat != nullptr && sampleFormat->lossy ? SF_FORMAT_WAV | SF_FORMAT_FLOAT : inputFormat;
}

juce::StringArray extensionsOf (int format)
{
    juce::StringArray extensions;
    if (const auto* container = containerOf (format))
        for (const auto* extension : container->extensions)
            extensions.add (extension);
    return extensions;
}

juce::String describe (int format)
{
    const auto* container = containerOf (format);
    const auto* sampleFormat = sampleFormatOf (format);
    if (container == nullptr || sampleFormat == nullptr)
    {
        // libsndfile names what it reads and this tool does not take: "AU (Sun/NeXT)", "U-Law"...
        SF_FORMAT_INFO info { format & (container == nullptr ? SF_FORMAT_TYPEMASK : SF_FORMAT_SUBMASK), nullptr, nullptr };
        const auto known = sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0;
        return known && info.name != nullptr ? juce::String (info.name) : "unknown";
    }

    if (sampleFormat->lossy)
        return container->name;

    const auto name = juce::String (container->name);
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        return juce::String (sampleFormat->bits) + "-bit " + name;

    return juce::String (sampleFormat->bits) + (sampleFormat->integer ? "-bit " : "-bit float ") + name;
}
} // namespace audioFormats
