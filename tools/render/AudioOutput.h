#pragma once

#include "AudioMetadata.h"
#include "ReplacingFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <deque>
#include <vector>

// Audio written through libsndfile into a ReplacingFile. Integer samples are dithered (when
// asked), rounded and limited here and handed over as integers (libsndfile's own float-to-integer
// scale is not the inverse of its reading); float samples are written as they come. Dither
// leaves digital silence silent: a run of exact zeros on a channel at least
// `shortestBlankedSilence` long gets no noise, so a dithered output holds that much back to
// see whether a zero begins such a run.
class AudioOutput
{
public:
    struct Settings
    {
        int format; // libsndfile's code
        int numChannels;
        double sampleRate;
        // TPDF dither before rounding to integers, from a generator seeded with this value.
        bool dither;
        juce::uint64 ditherSeed;
        // Whether a WAV begun as RF64 may turn back into a plain one at the end.
        bool plainWavWhenSmall;
    };

    // Throws MasteringFailure when libsndfile refuses the format. Without a file, nothing is
    // written and the samples are still dithered, rounded and counted as they would be.
    AudioOutput (ReplacingFile* file, const juce::File& target, const Settings& settings, const AudioMetadata& metadata);
    ~AudioOutput();

    static constexpr double shortestBlankedSilence = 0.005; // seconds

    // Takes the frames and writes those it no longer holds back. Returns how many it wrote,
    // which getWritten() then holds as the file does (dithered, rounded and limited to full
    // scale), so that what is measured is what is written. Throws MasteringFailure when a
    // write fails.
    int write (const juce::AudioBuffer<float>& audio, int startSample, int numFrames);
    // Writes every frame still held back; returns how many, as write() does.
    int flush();
    const juce::AudioBuffer<float>& getWritten() const noexcept { return written; }
    // Finishes the file (its header's sizes) once everything is flushed; throws
    // MasteringFailure on failure.
    void close();

    // Samples that full scale limited, after dither, and by how much the loudest of them
    // passed the highest level that dither and rounding always keep inside (a factor above 1).
    juce::int64 getClippedSamples() const noexcept { return clippedSamples; }
    float getLargestOverload() const noexcept { return largestOverload; }

    // What of the metadata the container refused, and after close() the tags that the finished
    // file does not hold.
    const std::vector<std::string>& getRefusedMetadata() const noexcept { return refusedMetadata; }

private:
    [[noreturn]] void fail (const juce::String& what);
    void findTagsNotWritten();
    void hold (const juce::AudioBuffer<float>& audio, int startSample, int numFrames);
    int emit (int numFrames);
    void quantise (juce::AudioBuffer<float>& audio, int numFrames);

    // The runs of zeros of one channel that are long enough to go without dither, by the
    // frames' indices in the stream, found as the frames arrive and asked about as they leave.
    class SilentRuns
    {
    public:
        void add (float sample, juce::int64 index, juce::int64 shortestRun);
        // Asked with rising indices only.
        bool contain (juce::int64 index);

    private:
        juce::int64 zeros = 0;
        std::deque<juce::Range<juce::int64>> runs;
    };

    // Two independent uniform values of plus or minus half a step each: a triangular density
    // over plus or minus one step, with zero mean.
    class TriangularNoise
    {
    public:
        explicit TriangularNoise (juce::uint64 seed) : state (seed) {}
        double next() noexcept { return uniform() + uniform() - 1.0; }

    private:
        double uniform() noexcept;
        juce::uint64 state;
    };

    ReplacingFile* output;
    juce::File target;
    AudioMetadata metadata; // libsndfile reads the chunks from here until the file is closed
    std::vector<std::string> refusedMetadata;
    SNDFILE* file = nullptr;
    int numChannels;
    int bits = 0; // 0 for float formats
    double stepsPerUnit;
    juce::int64 alignment;
    bool dither;
    std::vector<TriangularNoise> noise; // one per channel
    std::vector<SilentRuns> silentRuns; // one per channel
    juce::int64 shortestSilentRun;
    int lookahead; // frames held back
    juce::AudioBuffer<float> held, written;
    int numHeld = 0;
    juce::int64 heldFrom = 0; // the stream's index of held's first frame
    std::vector<int> integers;
    std::vector<float> floats;
    double safeLevel;
    juce::int64 clippedSamples = 0;
    float largestOverload = 0.0f;
};
