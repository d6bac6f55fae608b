#pragma once

#include "AudioInput.h"

#include <mpg123.h>

#include <memory>

// An MPEG audio stream (MP3, or layer I or II) decoded by libmpg123 itself rather than through
// libsndfile, which stops at the frame count the stream's Xing header gives and lets the
// decoder's warnings through to the terminal. Streams joined end to end keep the first one's
// header, so the frames are counted one header at a time and the whole stream is read,
// silently. The encoder's delay that the LAME tag records is removed, so the first sample is
// the music's first, as libsndfile decodes it; so is the padding after the last, where the
// header's count is the stream's.
class MpegStream
{
public:
    // The stream whose first frame starts at `firstFrame`; null, with the reason in `error`, for
    // one libmpg123 cannot decode or one that holds fewer frames than its header announces (cut
    // short).
    static std::unique_ptr<MpegStream> open (AudioInput::Bytes& bytes, juce::int64 firstFrame, juce::String& error);

    ~MpegStream();

    int getNumChannels() const noexcept { return numChannels; }
    int getSampleRate() const noexcept { return (int) sampleRate; }
    // libsndfile's code for the layer: SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III and so on.
    int getFormat() const noexcept { return format; }
    // The stream's frames of audio, from a count of every frame in it.
    juce::int64 getFrames() const noexcept { return frames; }
    // The text of its ID3v2 tag, as libsndfile's strings.
    AudioMetadata readTags() const;

    // Decodes up to numFrames interleaved frames; how many came, fewer than asked only at the
    // end. -1, with the reason in `error`, on a decoder error or a change of rate or channels.
    int read (float* interleaved, int numFrames, juce::String& error);

private:
    struct HandleDeleter
    {
        void operator() (mpg123_handle* handle) const;
    };

    explicit MpegStream (mpg123_handle* decoder);
    juce::String start (AudioInput::Bytes& bytes, juce::int64 firstFrame);
    juce::String decodeFromTheStart (AudioInput::Bytes& bytes, bool gapless);
    int decode (float* interleaved, int numFrames, juce::String& error);
    juce::String decoderError() const;

    std::unique_ptr<mpg123_handle, HandleDeleter> handle;
    long sampleRate = 0;
    int numChannels = 0;
    int format = 0;
    juce::int64 frames = 0;
    // Decoded frames before the first stream's first sample, dropped by the first reads.
    juce::int64 leadingFrames = 0;
    juce::int64 framesRead = 0;
};
