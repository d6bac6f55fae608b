#include "MpegStream.h"

#include "AudioInputBytes.h"

#include <sys/types.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

namespace
{
ssize_t readBytes (void* bytes, void* destination, size_t count)
{
    return (ssize_t) static_cast<AudioInput::Bytes*> (bytes)->read (destination, (juce::int64) count);
}

off_t seekBytes (void* bytes, off_t offset, int whence)
{
    return (off_t) static_cast<AudioInput::Bytes*> (bytes)->seek (offset, whence);
}

// The frame count that a Xing (or Info) header announces. It sits in the stream's first frame,
// a layer III frame that holds no audio, after the frame header and the side information.
std::optional<juce::int64> announcedFrames (AudioInput::Bytes& bytes, juce::int64 firstFrame)
{
    constexpr int headerBytes = 4, checksumBytes = 2, longestSideInfo = 32, tagBytes = 12;
    std::array<unsigned char, headerBytes + checksumBytes + longestSideInfo + tagBytes> frame {};
    if (bytes.readAt (firstFrame, frame.data(), (juce::int64) frame.size()) != (juce::int64) frame.size())
        return std::nullopt;

    const auto mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const auto layer3 = ((frame[1] >> 1) & 3) == 1;
    const auto checksummed = (frame[1] & 1) == 0;
    const auto mono = (frame[3] >> 6) == 3;
    if (! layer3)
        return std::nullopt;

    const auto sideInfo = mpeg1 ? (mono ? 17 : longestSideInfo) : (mono ? 9 : 17);
    const auto* tag = frame.data() + headerBytes + (checksummed ? checksumBytes : 0) + sideInfo;
    const auto framesGiven = (tag[7] & 1) != 0;
    if ((std::memcmp (tag, "Xing", 4) != 0 && std::memcmp (tag, "Info", 4) != 0) || ! framesGiven)
        return std::nullopt;

    return (juce::int64) ((juce::uint32) tag[8] << 24 | (juce::uint32) tag[9] << 16 | (juce::uint32) tag[10] << 8 | tag[11]);
}

int formatOfLayer (int layer)
{
    return SF_FORMAT_MPEG | (layer == 1 ? SF_FORMAT_MPEG_LAYER_I : layer == 2 ? SF_FORMAT_MPEG_LAYER_II : SF_FORMAT_MPEG_LAYER_III);
}

juce::String describeFormat (long rate, int channels)
{
    return juce::String (rate) + " Hz " + (channels == 1 ? "mono" : "stereo");
}
} // namespace

void MpegStream::HandleDeleter::operator() (mpg123_handle* decoder) const
{
    mpg123_close (decoder);
    mpg123_delete (decoder);
}

MpegStream::MpegStream (mpg123_handle* decoder) : handle (decoder) {}

MpegStream::~MpegStream() = default;

std::unique_ptr<MpegStream> MpegStream::open (AudioInput::Bytes& bytes, juce::int64 firstFrame, juce::String& error)
{
    auto* decoder = mpg123_new (nullptr, nullptr);
    if (decoder == nullptr)
    {
        error = "the MP3 decoder cannot start";
        return nullptr;
    }

    std::unique_ptr<MpegStream> stream (new MpegStream (decoder));
    error = stream->start (bytes, firstFrame);
    return error.isEmpty() ? std::move (stream) : nullptr;
}

juce::String MpegStream::start (AudioInput::Bytes& bytes, juce::int64 firstFrame)
{
    auto* decoder = handle.get();

    // The samples as libsndfile decodes them: float, at the stream's own rate, with the LAME
    // tag's delay and padding removed.
    mpg123_param (decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_GAPLESS, 0.0);
    mpg123_param (decoder, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);

    int encoding = 0;
    if (mpg123_replace_reader_handle (decoder, readBytes, seekBytes, nullptr) != MPG123_OK
        || mpg123_open_handle (decoder, &bytes) != MPG123_OK
        || mpg123_getformat (decoder, &sampleRate, &numChannels, &encoding) != MPG123_OK
        || mpg123_scan (decoder) != MPG123_OK)
        return "not an audio file that can be read (" + decoderError() + ")";

    const auto counted = (juce::int64) mpg123_framelength (decoder);
    if (const auto announced = announcedFrames (bytes, firstFrame); announced && counted < *announced)
        return "its Xing header announces " + juce::String (*announced) + " MPEG frames and the stream holds "
             + juce::String (counted) + ": the file is cut short or damaged";

    mpg123_frameinfo2 info {};
    mpg123_info2 (decoder, &info);
    format = formatOfLayer (info.layer);
    frames = std::max<juce::int64> (0, (juce::int64) mpg123_length (decoder));
    return {};
}

juce::String MpegStream::decoderError() const
{
    return juce::String (mpg123_strerror (handle.get())).trimCharactersAtEnd (".");
}

AudioMetadata MpegStream::readTags() const
{
    AudioMetadata tags;
    mpg123_id3v1* version1 = nullptr;
    mpg123_id3v2* version2 = nullptr;
    if (mpg123_id3 (handle.get(), &version1, &version2) != MPG123_OK || version2 == nullptr)
        return tags;

    const std::pair<int, mpg123_string* mpg123_id3v2::*> fields[] = {
        { SF_STR_TITLE, &mpg123_id3v2::title },     { SF_STR_ARTIST, &mpg123_id3v2::artist },
        { SF_STR_ALBUM, &mpg123_id3v2::album },     { SF_STR_DATE, &mpg123_id3v2::year },
        { SF_STR_GENRE, &mpg123_id3v2::genre },     { SF_STR_COMMENT, &mpg123_id3v2::comment },
    };

    for (const auto& [type, field] : fields)
        if (const auto* text = version2->*field; text != nullptr && text->p != nullptr && text->fill > 1)
            tags.strings.emplace_back (type, std::string (text->p, text->fill - 1));

    return tags;
}

int MpegStream::read (float* interleaved, int numFrames, juce::String& error)
{
    const auto frameBytes = (size_t) numChannels * sizeof (float);
    const auto wanted = (size_t) numFrames * frameBytes;
    auto* destination = reinterpret_cast<unsigned char*> (interleaved);
    size_t total = 0;

    while (total < wanted)
    {
        size_t done = 0;
        const auto result = mpg123_read (handle.get(), destination + total, wanted - total, &done);
        total += done;

        if (result == MPG123_DONE)
            break;

        if (result == MPG123_NEW_FORMAT)
        {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat (handle.get(), &rate, &channels, &encoding);
            if (rate == sampleRate && channels == numChannels)
                continue;

            error = "its format changes midway, from " + describeFormat (sampleRate, numChannels) + " to "
                  + describeFormat (rate, channels) + ": streams of different formats joined end to end are not mastered as one";
            return -1;
        }

        if (result != MPG123_OK)
        {
            error = "damaged (" + decoderError() + ")";
            return -1;
        }
    }

    return (int) (total / frameBytes);
}
