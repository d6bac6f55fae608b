/*
 * Decodes an MPEG audio stream through libmpg123, which reads the file's bytes from an
 * AudioInput::Bytes through replaced reader callbacks. open makes the decoder, and start asks for
 * float samples at the stream's own rate and scans the whole stream gaplessly to learn its rate,
 * channels and length. It then compares the scanned frame count with a Xing or Info header: fewer
 * frames is refused, while more makes it rescan without gapless handling and skip the first
 * stream's delay itself through leadingFrames. read drops those leading samples before returning
 * audio and counts what it delivers, so decoding past the scanned length is reported as damage.
 * readTags merges ID3v2 fields with ID3v1 ones.
 */
#include "MpegStream.h"

#include "AudioInputBytes.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace
{
// The reader callback handed to libmpg123; its handle is the Bytes passed to mpg123_open_handle.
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
    // Room for the longest layout: 4 header bytes, a 2-byte checksum, 32 bytes of side
    // information, then 12 tag bytes (the 4-byte name, a 4-byte flags word, the 4-byte frame
    // count). A file shorter than these 50 bytes gives no count.
    constexpr int headerBytes = 4, checksumBytes = 2, longestSideInfo = 32, tagBytes = 12;
    std::array<unsigned char, headerBytes + checksumBytes + longestSideInfo + tagBytes> frame {};
    if (bytes.readAt (firstFrame, frame.data(), (juce::int64) frame.size()) != (juce::int64) frame.size())
        return std::nullopt;

    // Frame header bits: version bits 11 mean MPEG-1, layer bits 01 mean layer III, a clear
    // protection bit means a checksum follows, and channel mode 11 means mono.
    const auto mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const auto layer3 = ((frame[1] >> 1) & 3) == 1;
    const auto checksummed = (frame[1] & 1) == 0;
    const auto mono = (frame[3] >> 6) == 3;
    if (! layer3)
        return std::nullopt;

    // Side information is 17 or 32 bytes for MPEG-1 mono or not, and 9 or 17 for MPEG-2 and 2.5.
    const auto sideInfo = mpeg1 ? (mono ? 17 : longestSideInfo) : (mono ? 9 : 17);
    const auto* tag = frame.data() + headerBytes + (checksummed ? checksumBytes : 0) + sideInfo;
    // The lowest bit of the big-endian flags word says whether the frame count is present.
    const auto framesGiven = (tag[7] & 1) != 0;
    if ((std::memcmp (tag, "Xing", 4) != 0 && std::memcmp (tag, "Info", 4) != 0) || ! framesGiven)
        return std::nullopt;

    // The count is big-endian: bytes 00 00 01 00 give 256 frames.
    return (juce::int64) ((juce::uint32) tag[8] << 24 | (juce::uint32) tag[9] << 16 | (juce::uint32) tag[10] << 8 | tag[11]);
}

// An ID3v1 field: Latin-1, padded with zeros or spaces.
std::string fromLatin1 (const char* field, size_t size)
{
    // Stops at the first zero byte and writes each byte of 0x80 or more as two UTF-8 bytes, so
    // 0xE9 becomes C3 A9.
    std::string text;
    for (size_t i = 0; i < size && field[i] != 0; ++i)
    {
        const auto c = (unsigned char) field[i];
        if (c < 0x80)
            text += (char) c;
        else
            text += { (char) (0xc0 | c >> 6), (char) (0x80 | (c & 0x3f)) };
    }

    // Trailing spaces are cut; an all-space field gives npos + 1, which is 0, so an empty string.
    return text.substr (0, text.find_last_not_of (' ') + 1);
}

int formatOfLayer (int layer)
{
    // Any layer other than 1 or 2 is taken as layer III.
    return SF_FORMAT_MPEG | (layer == 1 ? SF_FORMAT_MPEG_LAYER_I : layer == 2 ? SF_FORMAT_MPEG_LAYER_II : SF_FORMAT_MPEG_LAYER_III);
}

juce::String describeFormat (long rate, int channels)
{
    return juce::String (rate) + " Hz " + (channels == 1 ? "mono" : "stereo");
}
} // namespace

void MpegStream::HandleDeleter::operator() (mpg123_handle* decoder) const
{
    // The stream is closed before the handle is freed.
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

    // From here the stream holds the decoder, so a failed start drops it together with the stream.
    std::unique_ptr<MpegStream> stream (new MpegStream (decoder));
    error = stream->start (bytes, firstFrame);
    return error.isEmpty() ? std::move (stream) : nullptr;
}

juce::String MpegStream::start (AudioInput::Bytes& bytes, juce::int64 firstFrame)
{
    // Float output matches decode's frame size of sizeof (float) per channel, and without
    // auto-resampling the samples stay at the stream's own rate.
    mpg123_param (handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
    mpg123_param (handle.get(), MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
    if (mpg123_replace_reader_handle (handle.get(), readBytes, seekBytes, nullptr) != MPG123_OK)
        return "the MP3 decoder cannot start";

    // The samples as libsndfile decodes them, with the LAME tag's delay and padding removed.
    if (const auto why = decodeFromTheStart (bytes, true); why.isNotEmpty())
        return why;

    const auto counted = (juce::int64) mpg123_framelength (handle.get());
    const auto announced = announcedFrames (bytes, firstFrame);
    // Announced 1000 frames with 900 scanned means the end is missing, and the file is refused.
    if (announced && counted < *announced)
        return "its Xing header announces " + juce::String (*announced) + " MPEG frames and the stream holds "
             + juce::String (counted) + ": the file is cut short or damaged";

    // More frames than announced: streams joined end to end, or a header that is simply wrong.
    // libmpg123 would drop the padding at the announced end, music if the header is wrong, so
    // only the first stream's delay is removed, and what follows is all kept.
    if (announced && counted > *announced)
    {
        if (const auto why = decodeFromTheStart (bytes, false); why.isNotEmpty())
            return why;

        // As with the LAME tag's delay applied: without the tag nothing is removed.
        long encoderDelay = -1, decoderDelay = 0;
        mpg123_getstate (handle.get(), MPG123_ENC_DELAY, &encoderDelay, nullptr);
        mpg123_getstate (handle.get(), MPG123_DEC_DELAY, &decoderDelay, nullptr);
        if (encoderDelay >= 0)
            leadingFrames = encoderDelay + std::max (0L, decoderDelay);
    }

    mpg123_frameinfo2 info {};
    mpg123_info2 (handle.get(), &info);
    format = formatOfLayer (info.layer);
    // The length comes from the last scan, less what read will skip, and is never below 0.
    frames = std::max<juce::int64> (0, (juce::int64) mpg123_length (handle.get()) - leadingFrames);
    return {};
}

juce::String MpegStream::decodeFromTheStart (AudioInput::Bytes& bytes, bool gapless)
{
    auto* decoder = handle.get();
    // Closing first makes the changed gapless flag apply to the new open, and rewinding makes the
    // scan read the file from its first byte.
    mpg123_close (decoder);
    mpg123_param (decoder, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    bytes.position = 0;

    int encoding = 0;
    // getformat fills the sampleRate and numChannels members; scan reads the whole stream so that
    // the length and frame count are exact rather than estimated.
    if (mpg123_open_handle (decoder, &bytes) != MPG123_OK
        || mpg123_getformat (decoder, &sampleRate, &numChannels, &encoding) != MPG123_OK
        || mpg123_scan (decoder) != MPG123_OK)
        return "not an audio file that can be read (" + decoderError() + ")";

    return {};
}

juce::String MpegStream::decoderError() const
{
    // The trailing full stop is trimmed because the message is set inside parentheses.
    return juce::String (mpg123_strerror (handle.get())).trimCharactersAtEnd (".");
}

AudioMetadata MpegStream::readTags() const
{
    AudioMetadata tags;
    mpg123_id3v1* version1 = nullptr;
    mpg123_id3v2* version2 = nullptr;
    // Without readable ID3 data the metadata is left empty rather than failing.
    if (mpg123_id3 (handle.get(), &version1, &version2) != MPG123_OK)
        return tags;

    // Each field from the ID3v2 tag, or else from the ID3v1 tag at the end of the file.
    const auto latestText = [version2] (mpg123_string* mpg123_id3v2::*field) -> std::string
    {
        const auto* text = version2 != nullptr ? version2->*field : nullptr;
        // fill counts the terminating zero, so a fill of 6 holds five characters and a fill of 1
        // or less is empty.
        return text != nullptr && text->p != nullptr && text->fill > 1 ? std::string (text->p, text->fill - 1) : std::string();
    };

    static const mpg123_id3v1 noTag {};
    // With no ID3v1 tag, a zeroed tag makes every fallback empty.
    const auto& old = version1 != nullptr ? *version1 : noTag;

    const std::tuple<int, mpg123_string* mpg123_id3v2::*, std::string> fields[] = {
        { SF_STR_TITLE, &mpg123_id3v2::title, fromLatin1 (old.title, sizeof (old.title)) },
        { SF_STR_ARTIST, &mpg123_id3v2::artist, fromLatin1 (old.artist, sizeof (old.artist)) },
        { SF_STR_ALBUM, &mpg123_id3v2::album, fromLatin1 (old.album, sizeof (old.album)) },
        { SF_STR_DATE, &mpg123_id3v2::year, fromLatin1 (old.year, sizeof (old.year)) },
        { SF_STR_COMMENT, &mpg123_id3v2::comment, fromLatin1 (old.comment, sizeof (old.comment)) },
        { SF_STR_GENRE, &mpg123_id3v2::genre, {} },
    };

    for (const auto& [type, field, fallback] : fields)
        if (const auto text = latestText (field); ! text.empty() || ! fallback.empty())
            tags.strings.emplace_back (type, text.empty() ? fallback : text);

    return tags;
}

int MpegStream::read (float* interleaved, int numFrames, juce::String& error)
{
    // Leading samples are decoded into the caller's buffer, at most numFrames at a time, and are
    // then overwritten by the real read; a failure or end of stream while skipping is returned as
    // it is.
    while (leadingFrames > 0)
    {
        const auto skipped = decode (interleaved, (int) std::min<juce::int64> (leadingFrames, numFrames), error);
        if (skipped <= 0)
            return skipped;
        leadingFrames -= skipped;
    }

    const auto got = decode (interleaved, numFrames, error);
    // A negative result does not lower the count.
    framesRead += std::max (got, 0);

    // The count came from the frame headers; damage can make the decoder resynchronise on
    // other frames than the count did.
    if (framesRead > frames)
    {
        error = "damaged (it decodes to more audio than its frame headers count)";
        return -1;
    }

    return got;
}

int MpegStream::decode (float* interleaved, int numFrames, juce::String& error)
{
    // A stereo float frame is 8 bytes, so 1024 frames ask for 8192 bytes.
    const auto frameBytes = (size_t) numChannels * sizeof (float);
    const auto wanted = (size_t) numFrames * frameBytes;
    auto* destination = reinterpret_cast<unsigned char*> (interleaved);
    size_t total = 0;

    while (total < wanted)
    {
        size_t done = 0;
        // mpg123_read may deliver less than asked, so the loop goes on until the buffer is full.
        const auto result = mpg123_read (handle.get(), destination + total, wanted - total, &done);
        total += done;

        // At the end of the stream a partly filled buffer is returned as it is.
        if (result == MPG123_DONE)
            break;

        if (result == MPG123_NEW_FORMAT)
        {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat (handle.get(), &rate, &channels, &encoding);
            // A new-format notice that keeps the same rate and channels is harmless, and decoding
            // goes on.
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

    // Integer division drops any incomplete frame at the end.
    return (int) (total / frameBytes);
}
