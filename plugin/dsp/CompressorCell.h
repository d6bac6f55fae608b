#pragma once

#include "CellSettings.h"

// One compressor cell: the constants its settings give, its envelope, and the glide of its
// gains after a change of threshold or ratio. CompressorKernel does the work on samples.
//
// The constants are computed as juce::dsp::Compressor<float> computes its own, on the same
// float values in the same order (its threshold through Decibels with a -200 dB floor, the
// inverses, and its ballistics filter's coefficients exp (-2 pi 1000 / rate / time) in
// double precision, zero below a microsecond), so that the kernel's output for constant
// settings is that cell's, bit for bit, but for the gains' power (CompressorKernel.h).
class CompressorCell
{
public:
    struct Constants
    {
        float threshold, thresholdInverse, ratioInverse, attackCoefficient, releaseCoefficient;

        float gainExponent() const noexcept { return ratioInverse - 1.0f; }
    };

    // A change of threshold or ratio moves the cell's gain from what the old settings gave to
    // what the new ones give, in steps: the gains of the new settings times a correction that
    // starts where the old gain stood and moves in equal steps to exactly 1, where it stays.
    // The correction is fixed at the change, from the envelope then; the corrected gain is held
    // at or below 1. One step lasts `samplesPerStep` of the cell's samples (one host sample).
    struct Glide
    {
        float start = 1.0f;
        int elapsed = 0, length = 0; // in steps
        int samplesPerStep = 1;

        bool isRunning() const noexcept { return elapsed < length; }
        float correctionAt (int step) const noexcept
        {
            return step < length ? start + (1.0f - start) * (float) step / (float) length : 1.0f;
        }
        // Past a block of this many of the cell's samples.
        void advance (int numSamples) noexcept;
    };

    CompressorCell() noexcept;

    // The cell's sample rate and how many of its samples one glide step lasts; the envelope
    // starts from 0 and no glide runs.
    void prepare (double sampleRate, int samplesPerGlideStep) noexcept;
    // The envelope back to 0; a glide goes on.
    void reset() noexcept;

    // Takes the settings at once.
    void setSettings (const CellSettings& settings) noexcept;
    // Takes the settings; a new threshold or ratio glides over this many steps, starting from
    // the gain that the cell gives now (a running glide included).
    void glideTo (const CellSettings& settings, int steps) noexcept;

    const CellSettings& getSettings() const noexcept { return settings; }
    const Constants& getConstants() const noexcept { return constants; }
    const Glide& getGlide() const noexcept { return glide; }
    float getEnvelope() const noexcept { return envelope; }

    // The gain that the settings give at this envelope, without the glide.
    float gainAt (float envelopeValue) const noexcept;
    // The gain that the latest sample was given: at the envelope now, with the glide's correction.
    float appliedGain (float correction) const noexcept;
    // One sample, as juce::dsp::Compressor<float>::processSample (0, x) computes it, with the
    // glide's correction for the step in hand; the glide itself is advanced by the caller.
    float processSample (float x, float correction = 1.0f) noexcept;

    // What the kernel leaves behind after a block.
    void setEnvelope (float value) noexcept { envelope = value; }
    void advanceGlide (int numSamples) noexcept { glide.advance (numSamples); }

private:
    float coefficientFor (float timeMs) const noexcept;
    void computeConstants() noexcept;

    CellSettings settings;
    Constants constants;
    double sampleRate;
    Glide glide;
    float envelope = 0.0f;
};
