#pragma once

#include <juce_dsp/juce_dsp.h>

// The compressor cells' work on one block, computed as the framework's cells compute it.
//
// For every cell and every sample, in order, the output is what
// juce::dsp::Compressor<float>::processSample (0, input) returns, and the cell's envelope
// ends where that loop would leave it, bit for bit: the same ballistics recursion, threshold
// comparison and product, on the same float values in the same order. The one exception is
// the gain's power: the kernel raises four envelopes at a time with a power function of its
// own (GainPower.h), within one unit in the last place of the C library's powf and nearly
// always the same float, NaN and infinite exactly where powf is. Built with TAVELIN_STD_POW,
// it calls std::pow as the framework's cell does, and every output is then the cell's, bit
// for bit. Samples below the threshold are their input either way. Only the shape of the
// work differs:
//
// - the constants (threshold, its inverse, the ratio's inverse, the attack and release
//   coefficients) are read once per block from the cell itself, where the framework
//   computed them, so the cell stays the one place where the settings are set;
// - the envelope lives in a register for the whole block and is written back into the cell
//   at the end, so the cell and the kernel never disagree (a reset, a prepare or a later
//   processSample on the cell carries on from there);
// - two cells are advanced by the same instructions, one in each lane of a vector register,
//   so that the two recursions take the time of one, and a single cell the same way with
//   its lanes doubled;
// - the envelopes are compared with the threshold four samples at a time: a group wholly
//   below it is passed on as it is, as the framework's cell passes each such sample on;
// - the other groups get their gains a few groups later in the same loop, so that the power
//   functions, independent of each other and of the recursion, run beside it.
//
// Every cell must have been prepared for at least one channel; channel 0's envelope is the
// one used. Inputs and outputs must not overlap. Without SSE2, and for a cell whose envelope
// filter measures RMS (no setting of Compressor<float> does that), the cells' own
// processSample does the work.
class CompressorKernel
{
public:
    using Cell = juce::dsp::Compressor<float>;

    // One cell: output[i] = cell.processSample (0, input[i]) for i = 0 ... numSamples - 1.
    // Returns whether the cell's envelope reached its threshold at some sample; when it did
    // not, every output is its input, bit for bit.
    static bool process (Cell& cell, const float* input, float* output, int numSamples) noexcept;

    // Two cells over the same number of samples, each as the one-cell call does it; the
    // result tells of the first cell.
    static bool process (Cell& first, const float* firstInput, float* firstOutput,
                         Cell& second, const float* secondInput, float* secondOutput,
                         int numSamples) noexcept;

    // What the kernel reads from a cell, as the cell itself computed it.
    struct Constants
    {
        float threshold, thresholdInverse, ratioInverse, attackCoefficient, releaseCoefficient;
        bool peakLevel; // the ballistics filter's level type: peak (true) or RMS
    };

    static Constants readConstants (const Cell& cell) noexcept;

    // Whether this build computes the gains with the C library's powf, as the framework's
    // cells do (the build option TAVELIN_STD_POW), rather than with the kernel's own power.
    static bool gainsAreTheLibrarys() noexcept;
    static float readEnvelope (const Cell& cell) noexcept;
};
