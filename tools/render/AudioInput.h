#pragma once

#include "AudioMetadata.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <vector>

class MpegStream;

// An audio file opened for mastering, read through libsndfile, or an MP3 through libmpg123
// (MpegStream says why). Files come from anywhere, cut short by a failed copy, damaged on a
// disk, or with headers that lie, so a file is refused, never mastered with silence in place of
// the music: a header chunk that reaches past the end of the file, fewer frames than the header
// promises (an MP3's Xing header among them), an Ogg stream whose granule positions go back,
// any decoder error, a float sample that is not a finite number, and a FLAC stream whose
// decoded audio does not match the checksum its header carries.
class AudioInput
{
public:
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 768000.0;

    // Opens a WAV (plain or extensible), RF64, Wave64, AIFF(-C), FLAC, Ogg Vorbis or Opus, or
    // MP3 file of one or two channels at a supported rate; null, with the reason in `error`,
    // for anything else.
    static std::unique_ptr<AudioInput> open (const juce::File& file, juce::String& error);
    // The same, from bytes in memory (which must outlive the input).
    static std::unique_ptr<AudioInput> open (const void* data, size_t numBytes, juce::String& error);

    ~AudioInput();

    int getNumChannels() const noexcept;
    double getSampleRate() const noexcept;
    // libsndfile's code of the container, sample format and byte order.
    int getFormat() const noexcept;
    // Frames the header promises; none when it does not say (a FLAC stream written on the fly).
    std::optional<juce::int64> getPromisedFrames() const noexcept;
    // Bytes of one sample in the file, 0 where the samples are compressed.
    int getBytesPerSample() const noexcept;
    const AudioMetadata& getMetadata() const noexcept { return metadata; }

    // Reads the next frames into the top of the buffer and returns how many came: fewer than
    // asked only at the end. -1 when the file turns out damaged; getError() says how.
    int read (juce::AudioBuffer<float>& buffer, int numFrames);
    // After the last frame: empty, or why the audio read is not what the file promised.
    juce::String finish();
    const juce::String& getError() const noexcept { return error; }

    // How far through the file's bytes reading has come, 0 to 1.
    double getFractionRead() const noexcept;

    // Where the file's bytes come from: a file, or memory.
    class Bytes;

private:
    class FlacChecksum;

    explicit AudioInput (std::unique_ptr<Bytes>);
    bool openStream (juce::String& reason);
    bool openWithLibsndfile (juce::String& reason);
    bool openWithMpg123 (juce::String& reason);
    bool readsIntegers() const noexcept;

    std::unique_ptr<Bytes> bytes;
    struct Handle;
    std::unique_ptr<Handle> handle;
    std::unique_ptr<FlacChecksum> checksum;
    std::unique_ptr<MpegStream> mpeg;
    AudioMetadata metadata;
    std::vector<int> integers;
    std::vector<float> floats;
    juce::int64 framesRead = 0;
    juce::String error;
};
