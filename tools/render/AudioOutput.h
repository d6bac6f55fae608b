#pragma once

#include "AudioMetadata.h"
#include "ReplacingFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

// Audio written through libsndfile into a ReplacingFile. Integer samples are rounded here and
// handed over as integers (libsndfile's own float-to-integer scale is not the inverse of its
// reading); samples beyond full scale must have been limited before.
class AudioOutput
{
public:
    // Throws MasteringFailure when libsndfile refuses the format.
    AudioOutput (ReplacingFile& file, const juce::File& target, int format, int numChannels, double sampleRate,
                 const AudioMetadata& metadata);
    ~AudioOutput();

    // Throws MasteringFailure when a write fails.
    void write (const juce::AudioBuffer<float>& audio, int startSample, int numFrames);
    // Finishes the file (its header's sizes); throws MasteringFailure on failure.
    void close();

private:
    [[noreturn]] void fail (const juce::String& what);

    juce::File target;
    AudioMetadata metadata; // libsndfile reads the chunks from here until the file is closed
    SNDFILE* file = nullptr;
    int numChannels;
    int bits = 0; // 0 for float formats
    double stepsPerUnit;
    juce::int64 alignment;
    std::vector<int> integers;
    std::vector<float> floats;
};
