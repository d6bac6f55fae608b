#pragma once

#include "CompressorCell.h"

// The compressor cells' work on one block.
//
// With no glide running, for every cell and every sample, in order, the output is what
// juce::dsp::Compressor<float>::processSample (0, input) returns for a framework cell with
// the same settings and envelope, and the envelope ends where that loop would leave it, bit
// for bit: the same ballistics recursion, threshold comparison and product, on the same float
// values in the same order. The one exception is the gain's power: the kernel raises four
// envelopes at a time with a power function of its own (GainPower.h), within one unit in the
// last place of the C library's powf and nearly always the same float, NaN and infinite
// exactly where powf is. Built with TAVELIN_STD_POW, it calls std::pow as the framework's
// cell does, and every output is then the framework's, bit for bit. Samples below the
// threshold are their input either way. Only the shape of the work differs:
//
// - the envelope lives in a register for the whole block and is written back into the cell
//   at the end;
// - two cells are advanced by the same instructions, one in each lane of a vector register,
//   so that the two recursions take the time of one, and a single cell the same way with
//   its lanes doubled;
// - the envelopes are compared with the threshold four samples at a time: a group wholly
//   below it is passed on as it is, as the framework's cell passes each such sample on;
// - the other groups get their gains a few groups later in the same loop, so that the power
//   functions, independent of each other and of the recursion, run beside it.
//
// While a cell's glide runs (CompressorCell::Glide), each of its gains is multiplied by the
// glide's correction for its step and held at or below 1; the block then takes a second form
// of the same loop in which no group passes on untouched while its correction is below 1.
// The glide advances by the block's steps.
//
// Every cell must have been prepared. Inputs and outputs must not overlap. Without SSE2 the
// cells' own processSample does the work.
class CompressorKernel
{
public:
    // One cell: output[i] = cell.processSample (input[i], correction) for i = 0 ... numSamples - 1.
    // Returns whether some output may differ from its input: when it does not, every output
    // is its input, bit for bit. Where `gains` is given, it receives the gain that each output
    // is its input times (1 where the input passed on untouched).
    static bool process (CompressorCell& cell, const float* input, float* output, int numSamples,
                         float* gains = nullptr) noexcept;

    // Two cells over the same number of samples, each as the one-cell call does it; the
    // result tells of the first cell.
    static bool process (CompressorCell& first, const float* firstInput, float* firstOutput,
                         CompressorCell& second, const float* secondInput, float* secondOutput,
                         int numSamples, float* firstGains = nullptr, float* secondGains = nullptr) noexcept;

    // Whether this build computes the gains with the C library's powf, as the framework's
    // cells do (the build option TAVELIN_STD_POW), rather than with the kernel's own power.
    static bool gainsAreTheLibraryPowers() noexcept;
};
