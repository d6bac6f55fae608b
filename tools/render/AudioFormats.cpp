/*
 * Maps libsndfile format codes to what the tool reads and writes. Two tables list the readable
 * containers and sample formats, and every lookup masks the code with SF_FORMAT_TYPEMASK or
 * SF_FORMAT_SUBMASK and takes the first matching entry. For output, the container comes from the
 * file's extension and the sample format from --bits or else the input. sf_format_check then tests
 * the pair, with one retry using the other 8-bit signedness. describe and containerName turn codes
 * into names for messages.
 */
#include "AudioFormats.h"

#include <sndfile.h>

#include <algorithm>
#include <array>

namespace audioFormats
{
namespace
{
struct Container
{
    // Compared with the format's SF_FORMAT_TYPEMASK part; WAV and WAVEX share the name "WAV".
    int code;
    const char* name;
};

constexpr std::array<Container, 8> containers { {
    { SF_FORMAT_WAV, "WAV" },
    { SF_FORMAT_WAVEX, "WAV" },
    { SF_FORMAT_RF64, "RF64" },
    { SF_FORMAT_W64, "Wave64" },
    { SF_FORMAT_AIFF, "AIFF" },
    { SF_FORMAT_FLAC, "FLAC" },
    { SF_FORMAT_OGG, "Ogg" },
    { SF_FORMAT_MPEG, "MP3" },
} };

struct SampleFormat
{
    int code;
    // 0 for the lossy formats, which have no fixed width; bytesPerStoredSample then gives 0.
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

// Null for a container outside the table (an AU file, say), which makes isReadable false.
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
    // FLAC counts as compressed even with a PCM sample code, so FLAC|PCM_24 gives 0 rather than 3.
    // A null sampleFormat is caught here before the dereference below.
    const auto compressed = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC || sampleFormat == nullptr || sampleFormat->lossy;
    return compressed ? 0 : sampleFormat->bits / 8;
}

const std::vector<std::string>& sampleFormatChoices()
{
    static const std::vector<std::string> choices { "16", "24", "32", "float" };
    return choices;
}

std::optional<int> bitsFromChoice (const juce::String& choice)
{
    const auto& choices = sampleFormatChoices();
    // Only the exact strings in the list pass, so "8" or " 16" give nullopt. "float" becomes
    // floatBits (0) and the rest go through getIntValue, so "24" gives 24.
    if (std::find (choices.begin(), choices.end(), choice.toStdString()) == choices.end())
        return std::nullopt;
    return choice == "float" ? floatBits : choice.getIntValue();
}

namespace
{
// The containers written, by the extension of the output's name.
struct WrittenContainer
{
    const char* extension;
    int code;
};

// Matched after lowering the extension's case (see containerNamedBy), so ".WAV" is accepted;
// ".aifc" is written with the same AIFF code as ".aiff".
constexpr std::array<WrittenContainer, 8> writtenContainers { {
    { ".wav", SF_FORMAT_WAV },
    { ".wave", SF_FORMAT_WAV },
    { ".rf64", SF_FORMAT_RF64 },
    { ".w64", SF_FORMAT_W64 },
    { ".aif", SF_FORMAT_AIFF },
    { ".aiff", SF_FORMAT_AIFF },
    { ".aifc", SF_FORMAT_AIFF },
    { ".flac", SF_FORMAT_FLAC },
} };

// A plain WAV's sizes are 32-bit; room is left for the chunks around the audio.
constexpr juce::int64 largestPlainWavAudio = 0xffffffffLL - (1 << 20);

std::optional<int> containerNamedBy (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    for (const auto& written : writtenContainers)
        if (extension == written.extension)
            return written.code;
    return std::nullopt;
}

// Any other value, floatBits (0) among them, gives 32-bit float.
int sampleFormatCode (int bits)
{
    switch (bits)
    {
        case 16: return SF_FORMAT_PCM_16;
        case 24: return SF_FORMAT_PCM_24;
        case 32: return SF_FORMAT_PCM_32;
        default: return SF_FORMAT_FLOAT;
    }
}

bool isWav (int container) noexcept
{
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX;
}

// The rate is fixed at 48000 whatever the real one; only the format and channel count are really
// tested.
bool holds (int format, int numChannels)
{
    SF_INFO info {};
    info.format = format;
    info.channels = numChannels;
    info.samplerate = 48000;
    return sf_format_check (&info) == SF_TRUE;
}

// 8-bit samples are unsigned in WAV, Wave64 and RF64, signed in FLAC: the same samples, each
// container's own way.
int otherEightBitCode (int sample) noexcept
{
    // Swaps U8 and S8 and leaves every other code as it is.
    return sample == SF_FORMAT_PCM_U8 ? SF_FORMAT_PCM_S8 : sample == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : sample;
}
} // namespace

bool isWritableName (const juce::File& file)
{
    return containerNamedBy (file).has_value();
}

bool namesPlainWav (const juce::File& file)
{
    const auto named = containerNamedBy (file);
    return named && isWav (*named);
}

juce::String writableExtensions()
{
    juce::StringArray extensions;
    for (const auto& written : writtenContainers)
        extensions.add (written.extension);
    return extensions.joinIntoString (", ");
}

std::optional<int> outputFormat (int inputFormat, const juce::File& output, std::optional<int> bits,
                                 int numChannels, std::optional<juce::int64> outputBytes, juce::String& error)
{
    const auto named = containerNamedBy (output);
    if (! named)
    {
        error = "OUTPUT must end in " + writableExtensions() + ", not \"" + output.getFileName() + "\"";
        return std::nullopt;
    }

    // Used both to keep an extensible WAV extensible and to decide whether the byte order carries
    // over.
    const auto inputContainer = inputFormat & SF_FORMAT_TYPEMASK;
    // An extensible WAV stays one (its channel layout lives in that header).
    auto container = *named == SF_FORMAT_WAV && inputContainer == SF_FORMAT_WAVEX ? SF_FORMAT_WAVEX : *named;
    // Past 4 GB, or of a length not known before the end, a WAV is begun as RF64, which
    // libsndfile turns back into a plain WAV at the end if it fits (AudioOutput asks it to).
    if (isWav (container) && (! outputBytes || *outputBytes > largestPlainWavAudio))
        container = SF_FORMAT_RF64;

    const auto* inputSample = sampleFormatOf (inputFormat);
    // --bits wins. Otherwise the input's own code is kept, or float where the input is lossy or
    // unknown, so an MP3 input gives SF_FORMAT_FLOAT.
    const auto sample = bits ? sampleFormatCode (*bits)
                             : inputSample == nullptr || inputSample->lossy ? SF_FORMAT_FLOAT : inputSample->code;
    const auto sameContainer = container == inputContainer;
    // The input's byte order survives only within the same container and without --bits; otherwise
    // 0 leaves it to the container's default.
    const auto byteOrder = sameContainer && ! bits ? inputFormat & SF_FORMAT_ENDMASK : 0;
    auto format = container | sample | byteOrder;
    // For example, a signed 8-bit input written to WAV fails the check and is retried as unsigned
    // 8-bit.
    if (! holds (format, numChannels))
        format = container | otherEightBitCode (sample) | byteOrder;

    if (! holds (format, numChannels))
    {
        // Neither lookup can be null: container comes from writtenContainers, WAVEX or RF64, all
        // in the table, and sample comes from sampleFormatCode or the input's tabled code.
        error = "a " + juce::String (containerOf (container)->name) + " file cannot hold "
              + juce::String (sampleFormatOf (sample)->bits) + (sampleFormatOf (sample)->integer ? "-bit" : "-bit float")
              + " samples: choose another --bits or another OUTPUT";
        return std::nullopt;
    }

    return format;
}

int bytesPerWrittenSample (int inputFormat, std::optional<int> bits) noexcept
{
    // floatBits gives 4 bytes, others bits/8: 16 gives 2, 24 gives 3, 32 gives 4.
    if (bits)
        return *bits == floatBits ? 4 : *bits / 8;

    const auto* sampleFormat = sampleFormatOf (inputFormat);
    // Follows outputFormat's choice: a lossy or unknown input is written as float, so 4 bytes; an
    // 8-bit input gives 1.
    return sampleFormat == nullptr || sampleFormat->lossy ? 4 : sampleFormat->bits / 8;
}

juce::String describe (int format)
{
    const auto* container = containerOf (format);
    const auto* sampleFormat = sampleFormatOf (format);
    if (container == nullptr || sampleFormat == nullptr)
    {
        // libsndfile names what it reads and this tool does not take: "AU (Sun/NeXT)", "U-Law"...
        SF_FORMAT_INFO info { format & (container == nullptr ? SF_FORMAT_TYPEMASK : SF_FORMAT_SUBMASK), nullptr, nullptr };
        // The query masks off whichever half is missing from the tables (the container first) and
        // returns 0 only for a code libsndfile knows.
        const auto known = sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0;
        return known && info.name != nullptr ? juce::String (info.name) : "unknown";
    }

    // A lossy format has no width to report, so only "Ogg" or "MP3" is given.
    if (sampleFormat->lossy)
        return container->name;

    const auto name = juce::String (container->name);
    // FLAC samples here are always integers, so the result reads "24-bit FLAC" with no "float".
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        return juce::String (sampleFormat->bits) + "-bit " + name;

    // For example, WAV with SF_FORMAT_FLOAT gives "32-bit float WAV".
    return juce::String (sampleFormat->bits) + (sampleFormat->integer ? "-bit " : "-bit float ") + name;
}

juce::String containerName (int format)
{
    const auto* container = containerOf (format);
    // A code outside the table gives "unknown".
    return container != nullptr ? container->name : "unknown";
}
} // namespace audioFormats
