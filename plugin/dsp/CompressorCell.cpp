#include "CompressorCell.h"
#include "GainPower.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace
{
// What a cell that has not been told otherwise holds, as the framework's cell: a threshold
// of 0 dB at 1:1, 1 ms attack, 100 ms release, at 44.1 kHz.
constexpr CellSettings initialSettings { 0.0f, 1.0f, 1.0f, 100.0f };
constexpr double initialSampleRate = 44100.0;

// The threshold's floor, and the shortest time constant that is not taken as instant.
constexpr float thresholdFloorDb = -200.0f;
constexpr float shortestTimeMs = 1.0e-3f;

// The glide's correction with the gain it multiplies: at most 1, and NaN where either is.
float corrected (float gain, float correction) noexcept
{
    const auto product = gain * correction;
    return product > 1.0f ? 1.0f : product;
}
} // namespace

void CompressorCell::Glide::advance (int numSamples) noexcept
{
    elapsed = std::min (length, elapsed + numSamples / samplesPerStep);
}

CompressorCell::CompressorCell() noexcept
    : settings (initialSettings), sampleRate (initialSampleRate)
{
    computeConstants();
}

void CompressorCell::prepare (double newSampleRate, int samplesPerGlideStep) noexcept
{
    sampleRate = newSampleRate;
    glide = { 1.0f, 0, 0, std::max (1, samplesPerGlideStep) };
    computeConstants();
    reset();
}

void CompressorCell::reset() noexcept
{
    envelope = 0.0f;
}

void CompressorCell::setSettings (const CellSettings& newSettings) noexcept
{
    settings = newSettings;
    computeConstants();
    glide.elapsed = glide.length = 0;
}

void CompressorCell::glideTo (const CellSettings& newSettings, int steps) noexcept
{
    if (newSettings == settings)
        return;

    if (steps <= 0)
    {
        setSettings (newSettings);
        return;
    }

    // New attack or release times change how the envelope moves from here on, not where it
    // stands, so they are taken at once; a running glide goes on.
    const auto gainChanges = ! settings.sameGainComputer (newSettings);
    const auto gainNow = corrected (gainAt (envelope), glide.correctionAt (glide.elapsed));
    settings = newSettings;
    computeConstants();
    if (! gainChanges)
        return;

    // Where either gain is not a usable number (a poisoned envelope, or a reduction that
    // flushed to zero) there is nothing to start from, and the new gain is taken at once.
    const auto start = gainNow / gainAt (envelope);
    glide.elapsed = 0;
    glide.length = std::isfinite (start) ? steps : 0;
    glide.start = std::isfinite (start) ? start : 1.0f;
}

float CompressorCell::gainAt (float envelopeValue) const noexcept
{
    if (envelopeValue < constants.threshold)
        return 1.0f;

    const auto base = envelopeValue * constants.thresholdInverse;
   #if TAVELIN_STD_POW
    return std::pow (base, constants.gainExponent());
   #else
    return gainPower::Power<2> (constants.gainExponent()) (gainPower::Floats { base, base, base, base })[0];
   #endif
}

float CompressorCell::processSample (float x, float correction) noexcept
{
    const auto level = std::abs (x);
    const auto coefficient = level > envelope ? constants.attackCoefficient : constants.releaseCoefficient;
    envelope = level + coefficient * (envelope - level);

    return appliedGain (correction) * x;
}

float CompressorCell::appliedGain (float correction) const noexcept
{
    const auto gain = gainAt (envelope);
    return correction == 1.0f ? gain : corrected (gain, correction);
}

float CompressorCell::coefficientFor (float timeMs) const noexcept
{
    const auto expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate;
    return timeMs < shortestTimeMs ? 0.0f : (float) std::exp (expFactor / timeMs);
}

void CompressorCell::computeConstants() noexcept
{
    const auto threshold = juce::Decibels::decibelsToGain (settings.thresholdDb, thresholdFloorDb);
    constants = { threshold,
                  1.0f / threshold,
                  1.0f / settings.ratio,
                  coefficientFor (settings.attackMs),
                  coefficientFor (settings.releaseMs) };
}
