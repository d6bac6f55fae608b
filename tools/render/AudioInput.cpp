#include "AudioInput.h"

#include "AudioFormats.h"
#include "AudioInputBytes.h"
#include "Interleaving.h"
#include "MpegStream.h"

#include <md5.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
class FileBytes final : public AudioInput::Bytes
{
public:
    explicit FileBytes (int fileDescriptor) : descriptor (fileDescriptor)
    {
        struct stat status {};
        length = ::fstat (descriptor, &status) == 0 ? (juce::int64) status.st_size : 0;
    }

    ~FileBytes() override { ::close (descriptor); }

    juce::int64 getLength() const override { return length; }

    juce::int64 readAt (juce::int64 at, void* destination, juce::int64 numBytes) override
    {
        juce::int64 total = 0;
        while (total < numBytes)
        {
            const auto got = ::pread (descriptor, static_cast<char*> (destination) + total, (size_t) (numBytes - total), (off_t) (at + total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += got;
        }

        return total;
    }

private:
    int descriptor;
    juce::int64 length = 0;
};

class MemoryBytes final : public AudioInput::Bytes
{
public:
    MemoryBytes (const void* bytes, size_t size) : data (static_cast<const char*> (bytes)), length ((juce::int64) size) {}

    juce::int64 getLength() const override { return length; }

    juce::int64 readAt (juce::int64 at, void* destination, juce::int64 numBytes) override
    {
        const auto available = juce::jlimit<juce::int64> (0, numBytes, length - at);
        if (available > 0)
            std::memcpy (destination, data + at, (size_t) available);
        return available;
    }

private:
    const char* data;
    juce::int64 length;
};

juce::uint64 readUnsigned (const unsigned char* bytes, int size, bool bigEndian)
{
    juce::uint64 value = 0;
    for (int i = 0; i < size; ++i)
        value |= (juce::uint64) bytes[bigEndian ? size - 1 - i : i] << (8 * i);
    return value;
}

// How a container lays out its chunks: where the first one starts, the id and size fields,
// whether the size counts the chunk's own header, and the alignment between chunks.
struct ChunkLayout
{
    const char* magic;
    juce::int64 firstChunk;
    int idBytes, sizeBytes;
    bool bigEndian, sizeCountsHeader;
    int alignment;
};

constexpr std::array<ChunkLayout, 5> chunkLayouts { {
    { "RIFF", 12, 4, 4, false, false, 2 },
    { "RIFX", 12, 4, 4, true, false, 2 },
    { "RF64", 12, 4, 4, false, false, 2 },
    { "FORM", 12, 4, 4, true, false, 2 },
    { "riff", 40, 16, 8, false, true, 8 }, // Wave64's first GUID starts with these bytes
} };

// RF64 keeps the sizes that do not fit 32 bits in its ds64 chunk; the audio's comes second.
constexpr juce::uint64 sizeInDs64 = 0xffffffff;

// libsndfile takes a chunk's length from its header and reads what there is, so an audio chunk
// that claims more than the file holds comes back shortened without a word. Every chunk, the
// audio among them, must lie inside the file.
bool chunksLieInside (AudioInput::Bytes& bytes)
{
    const auto total = bytes.getLength();
    unsigned char magic[4] {};
    if (bytes.readAt (0, magic, 4) != 4)
        return true;

    const auto layout = std::find_if (chunkLayouts.begin(), chunkLayouts.end(),
                                      [&magic] (const ChunkLayout& l) { return std::memcmp (magic, l.magic, 4) == 0; });
    if (layout == chunkLayouts.end())
        return true;

    const auto headerBytes = layout->idBytes + layout->sizeBytes;
    std::optional<juce::uint64> ds64AudioSize;
    for (auto position = layout->firstChunk; position + headerBytes <= total;)
    {
        unsigned char header[24] {};
        bytes.readAt (position, header, headerBytes);
        auto size = readUnsigned (header + layout->idBytes, layout->sizeBytes, layout->bigEndian);
        const auto isAudio = std::memcmp (header, layout == chunkLayouts.begin() + 3 ? "SSND" : "data", 4) == 0;

        if (std::memcmp (header, "ds64", 4) == 0 && size >= 16)
        {
            unsigned char sizes[16] {};
            bytes.readAt (position + headerBytes, sizes, 16);
            ds64AudioSize = readUnsigned (sizes + 8, 8, false);
        }

        if (isAudio && size == sizeInDs64 && ds64AudioSize)
            size = *ds64AudioSize;

        if (layout->sizeCountsHeader)
        {
            if (size < (juce::uint64) headerBytes)
                return false;
            size -= (juce::uint64) headerBytes;
        }

        if (size > (juce::uint64) (total - position - headerBytes))
            return false;

        const auto end = position + headerBytes + (juce::int64) size;
        position = (end + layout->alignment - 1) / layout->alignment * layout->alignment;
    }

    return true;
}

// libsndfile takes an Ogg stream's length from its last page's granule position (the count of
// samples so far) and reads no further, so a last page that claims less than an earlier one
// ends the audio early without a word. Within a logical stream the positions never go back.
bool granulesNeverGoBack (AudioInput::Bytes& bytes)
{
    constexpr int pageHeaderBytes = 27;
    constexpr juce::int64 noPosition = -1; // a page on which no packet ends
    const auto total = bytes.getLength();
    std::map<juce::uint32, juce::int64> latestBySerial;
    for (juce::int64 position = 0; position + pageHeaderBytes <= total;)
    {
        unsigned char header[pageHeaderBytes + 255] {};
        if (bytes.readAt (position, header, pageHeaderBytes) != pageHeaderBytes || std::memcmp (header, "OggS", 4) != 0)
            return true; // damage past here is the decoder's to find

        const auto segments = header[pageHeaderBytes - 1];
        if (bytes.readAt (position + pageHeaderBytes, header + pageHeaderBytes, segments) != segments)
            return true;

        const auto granule = (juce::int64) readUnsigned (header + 6, 8, false);
        const auto serial = (juce::uint32) readUnsigned (header + 14, 4, false);
        if (granule != noPosition)
        {
            const auto [latest, first] = latestBySerial.emplace (serial, granule);
            if (! first && granule < latest->second)
                return false;
            latest->second = granule;
        }

        position += pageHeaderBytes + segments + std::accumulate (header + pageHeaderBytes, header + pageHeaderBytes + segments, 0);
    }

    return true;
}

// Where a FLAC or MP3 stream starts: after the ID3v2 tag that some programs put before it,
// with its 28-bit size (and a footer when flagged).
juce::int64 streamStart (AudioInput::Bytes& bytes)
{
    unsigned char id3[10] {};
    if (bytes.readAt (0, id3, 10) != 10 || std::memcmp (id3, "ID3", 3) != 0)
        return 0;

    return 10 + ((id3[6] & 0x7f) << 21 | (id3[7] & 0x7f) << 14 | (id3[8] & 0x7f) << 7 | (id3[9] & 0x7f)) + ((id3[5] & 0x10) != 0 ? 10 : 0);
}

bool startsAsAnMpegStream (AudioInput::Bytes& bytes)
{
    unsigned char head[2] {};
    return bytes.readAt (streamStart (bytes), head, 2) == 2 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0;
}

// libsndfile parses some twenty containers (MATLAB, PAF, SDS...) before its caller learns the
// format, and its parsers for those have faults of their own. So a file reaches it only when
// it starts as one the tool masters: a chunked one or Ogg at the very start (where the checks
// above read the chunks), a FLAC or MP3 stream there or behind an ID3v2 tag.
bool startsAsAMasteredContainer (AudioInput::Bytes& bytes)
{
    unsigned char head[4] {};
    const auto start = streamStart (bytes);
    if (bytes.readAt (start, head, 4) != 4)
        return false;

    const auto is = [&head] (const char* magic) { return std::memcmp (head, magic, 4) == 0; };
    const auto chunked = std::any_of (chunkLayouts.begin(), chunkLayouts.end(), [&is] (const ChunkLayout& layout) { return is (layout.magic); });
    return (start == 0 && (chunked || is ("OggS"))) || is ("fLaC") || startsAsAnMpegStream (bytes);
}

// What a FLAC stream's STREAMINFO block says: the width of its samples, and the MD5 of its
// decoded samples (none when the encoder left it blank).
struct FlacStreamInfo
{
    int bitsPerSample;
    std::optional<std::array<unsigned char, 16>> checksum;
};

std::optional<FlacStreamInfo> flacStreamInfo (AudioInput::Bytes& bytes)
{
    const auto start = streamStart (bytes);

    // "fLaC", the STREAMINFO block's 4-byte header, then 18 bytes before the MD5; the width
    // less one is the 5 bits that straddle the block's 13th and 14th bytes.
    unsigned char head[42] {};
    if (bytes.readAt (start, head, 42) != 42 || std::memcmp (head, "fLaC", 4) != 0 || (head[4] & 0x7f) != 0)
        return std::nullopt;

    FlacStreamInfo info { (((head[20] & 0x01) << 4) | (head[21] >> 4)) + 1, std::nullopt };
    std::array<unsigned char, 16> sum {};
    std::copy (head + 26, head + 42, sum.begin());
    if (std::any_of (sum.begin(), sum.end(), [] (unsigned char b) { return b != 0; }))
        info.checksum = sum;

    return info;
}

sf_count_t virtualLength (void* bytes) { return static_cast<AudioInput::Bytes*> (bytes)->getLength(); }
sf_count_t virtualSeek (sf_count_t offset, int whence, void* bytes) { return static_cast<AudioInput::Bytes*> (bytes)->seek (offset, whence); }
sf_count_t virtualRead (void* destination, sf_count_t count, void* bytes) { return static_cast<AudioInput::Bytes*> (bytes)->read (destination, count); }
sf_count_t virtualWrite (const void*, sf_count_t, void*) { return 0; }
sf_count_t virtualTell (void* bytes) { return static_cast<AudioInput::Bytes*> (bytes)->position; }

juce::String libsndfileReason (SNDFILE* file)
{
    return juce::String (sf_strerror (file)).trimCharactersAtEnd (".");
}

// libsndfile says of a FLAC stream of a width it does not decode only that its format is not
// implemented; the width is the reason.
juce::String whyLibsndfileRefuses (AudioInput::Bytes& bytes)
{
    const auto reason = libsndfileReason (nullptr);
    if (const auto flac = flacStreamInfo (bytes); flac && flac->bitsPerSample != 8 && flac->bitsPerSample != 16 && flac->bitsPerSample != 24)
        return "it is a " + juce::String (flac->bitsPerSample) + "-bit FLAC stream, and FLAC is read at 8, 16 or 24 bits only ("
             + reason + ")";

    return "not an audio file that can be read (" + reason + ")";
}

// Why a stream that opened is still not one the tool masters; empty when it is.
juce::String whyNotMastered (const SF_INFO& info)
{
    if (! audioFormats::isReadable (info.format))
        return "its format is " + audioFormats::describe (info.format) + ", which this tool does not master";
    if (info.channels < 1 || info.channels > 2)
        return "it has " + juce::String (info.channels) + " channels; only mono and stereo are supported";
    if (info.frames <= 0)
        return "it holds no audio";
    if (! (info.samplerate >= AudioInput::lowestSampleRate && info.samplerate <= AudioInput::highestSampleRate))
        return "its sample rate is " + juce::String (info.samplerate) + " Hz; supported rates are "
             + juce::String ((int) AudioInput::lowestSampleRate) + " to " + juce::String ((int) AudioInput::highestSampleRate) + " Hz";
    return {};
}

// Float samples can be NaN or infinite (so can a double beyond a float's range once read as
// one): no audio is, and mastered they would reach the output and every measurement.
bool allFinite (const float* samples, size_t count)
{
    return std::all_of (samples, samples + count, [] (float sample) { return std::isfinite (sample); });
}
} // namespace

struct AudioInput::Handle
{
    ~Handle()
    {
        if (file != nullptr)
            sf_close (file);
    }

    SNDFILE* file = nullptr;
    SF_INFO info {};
};

// FLAC's MD5 is of the samples as little-endian integers of the stream's width, interleaved.
class AudioInput::FlacChecksum
{
public:
    FlacChecksum (const std::array<unsigned char, 16>& sum, int bitsPerSample) : expected (sum), bytesPerSample ((bitsPerSample + 7) / 8)
    {
        MD5Init (&context);
    }

    void add (const int* samples, size_t count)
    {
        bytes.resize (count * (size_t) bytesPerSample);
        auto* out = bytes.data();
        const auto shift = 32 - 8 * bytesPerSample;
        for (size_t i = 0; i < count; ++i)
        {
            const auto value = (juce::uint32) (samples[i] >> shift);
            for (int b = 0; b < bytesPerSample; ++b)
                *out++ = (unsigned char) (value >> (8 * b));
        }

        MD5Update (&context, bytes.data(), bytes.size());
    }

    bool matches()
    {
        std::array<unsigned char, 16> sum {};
        MD5Final (sum.data(), &context);
        return sum == expected;
    }

private:
    std::array<unsigned char, 16> expected;
    int bytesPerSample;
    MD5_CTX context {};
    std::vector<unsigned char> bytes;
};

std::unique_ptr<AudioInput> AudioInput::open (const juce::File& file, juce::String& error)
{
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
    {
        error = errno == ENOENT ? "no such file" : juce::String (std::strerror (errno));
        return nullptr;
    }

    std::unique_ptr<AudioInput> input (new AudioInput (std::make_unique<FileBytes> (descriptor)));
    return input->openStream (error) ? std::move (input) : nullptr;
}

std::unique_ptr<AudioInput> AudioInput::open (const void* data, size_t numBytes, juce::String& error)
{
    std::unique_ptr<AudioInput> input (new AudioInput (std::make_unique<MemoryBytes> (data, numBytes)));
    return input->openStream (error) ? std::move (input) : nullptr;
}

AudioInput::AudioInput (std::unique_ptr<Bytes> source) : bytes (std::move (source)), handle (std::make_unique<Handle>()) {}

AudioInput::~AudioInput() = default;

bool AudioInput::openStream (juce::String& reason)
{
    if (! startsAsAMasteredContainer (*bytes))
    {
        reason = "not a WAV, RF64, Wave64, AIFF, FLAC, Ogg or MP3 file";
        return false;
    }

    if (! chunksLieInside (*bytes))
    {
        reason = "a chunk of its header reaches past the end of the file: the file is cut short or damaged";
        return false;
    }

    if (! granulesNeverGoBack (*bytes))
    {
        reason = "a page's granule position is before an earlier one's, so the length its last page gives is false: the file is damaged";
        return false;
    }

    return startsAsAnMpegStream (*bytes) ? openWithMpg123 (reason) : openWithLibsndfile (reason);
}

bool AudioInput::openWithLibsndfile (juce::String& reason)
{
    static SF_VIRTUAL_IO io { virtualLength, virtualSeek, virtualRead, virtualWrite, virtualTell };
    handle->file = sf_open_virtual (&io, SFM_READ, &handle->info, bytes.get());
    if (handle->file == nullptr)
    {
        reason = whyLibsndfileRefuses (*bytes);
        return false;
    }

    reason = whyNotMastered (handle->info);
    if (reason.isEmpty() && sf_error (handle->file) != SF_ERR_NO_ERROR)
        reason = "damaged (" + libsndfileReason (handle->file) + ")";

    if (reason.isNotEmpty())
        return false;

    const auto& info = handle->info;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        if (const auto flac = flacStreamInfo (*bytes); flac && flac->checksum)
            checksum = std::make_unique<FlacChecksum> (*flac->checksum, audioFormats::bitsPerSample (info.format));

    metadata = AudioMetadata::readFrom (handle->file);
    return true;
}

bool AudioInput::openWithMpg123 (juce::String& reason)
{
    mpeg = MpegStream::open (*bytes, streamStart (*bytes), reason);
    if (mpeg == nullptr)
        return false;

    auto& info = handle->info;
    info.channels = mpeg->getNumChannels();
    info.samplerate = mpeg->getSampleRate();
    info.format = mpeg->getFormat();
    info.frames = mpeg->getFrames();
    reason = whyNotMastered (info);
    metadata = mpeg->readTags();
    return reason.isEmpty();
}

int AudioInput::getNumChannels() const noexcept { return handle->info.channels; }
double AudioInput::getSampleRate() const noexcept { return handle->info.samplerate; }
int AudioInput::getFormat() const noexcept { return handle->info.format; }
int AudioInput::getBytesPerSample() const noexcept { return audioFormats::bytesPerStoredSample (handle->info.format); }

std::optional<juce::int64> AudioInput::getPromisedFrames() const noexcept
{
    // libsndfile's stand-in for a FLAC stream that does not give its length.
    return handle->info.frames == SF_COUNT_MAX ? std::nullopt : std::optional<juce::int64> (handle->info.frames);
}

bool AudioInput::readsIntegers() const noexcept
{
    return audioFormats::isInteger (handle->info.format);
}

int AudioInput::read (juce::AudioBuffer<float>& buffer, int numFrames)
{
    const auto numChannels = getNumChannels();
    const auto numSamples = (size_t) (numFrames * numChannels);
    sf_count_t got = 0;

    // Integers come left-aligned in 32 bits, so one scale serves every width exactly.
    if (readsIntegers())
    {
        integers.resize (numSamples);
        got = sf_readf_int (handle->file, integers.data(), numFrames);
        interleaving::deinterleave (integers.data(), numChannels, (int) got, buffer, 1.0f / 2147483648.0f);

        if (checksum != nullptr && got > 0)
            checksum->add (integers.data(), (size_t) (got * numChannels));
    }
    else
    {
        floats.resize (numSamples);
        got = mpeg != nullptr ? mpeg->read (floats.data(), numFrames, error) : sf_readf_float (handle->file, floats.data(), numFrames);
        if (got < 0)
            return -1;
        interleaving::deinterleave (floats.data(), numChannels, (int) got, buffer);
    }

    // Each read starts with its error cleared, so the decoder's complaints are only seen here.
    if (handle->file != nullptr && sf_error (handle->file) != SF_ERR_NO_ERROR)
    {
        error = "damaged (" + libsndfileReason (handle->file) + ")";
        return -1;
    }

    if (! readsIntegers() && ! allFinite (floats.data(), (size_t) (got * numChannels)))
    {
        error = "damaged (a sample is not a finite number)";
        return -1;
    }

    framesRead += got;
    return (int) got;
}

juce::String AudioInput::finish()
{
    if (const auto promised = getPromisedFrames(); promised && framesRead != *promised)
        return "ends after " + juce::String (framesRead) + " of the " + juce::String (*promised)
             + " frames that its header promises: the file is cut short or damaged";

    if (checksum != nullptr && ! checksum->matches())
        return "its decoded audio does not match the MD5 checksum in its header: the file is damaged";

    return {};
}

double AudioInput::getFractionRead() const noexcept
{
    const auto length = bytes->getLength();
    return length > 0 ? juce::jlimit (0.0, 1.0, (double) bytes->position / (double) length) : 1.0;
}
