#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a file says about its audio besides the samples, carried from an input to its output
// where the output's container holds it: text tags, the broadcast and cart chunks, cue points,
// the sampler's instrument, the channel layout, and chunks that describe the material without
// depending on its samples (iXML, axml and the like).
struct AudioMetadata
{
    static AudioMetadata readFrom (SNDFILE* file);
    // Before any audio is written. Returns, in words for the report, what the file's container
    // refused: the broadcast or cart chunk, other chunks.
    std::vector<std::string> writeTo (SNDFILE* file) const;
    // The text tags that a finished file, opened for reading, does not hold as they were.
    std::vector<std::string> tagsMissingFrom (SNDFILE* written) const;
    // Moves what counts in samples (the broadcast time reference, cue points, loops) to a
    // rate `ratio` times the input's.
    void rescalePositions (double ratio);
    // Drops the cue points and loops past the audio's end (`frames`, when known) or past what
    // 32 bits hold at a rate `ratio` times the input's, and loops that end before they start,
    // counted for notCarriedBy(). Before rescalePositions().
    void dropPositionsBeyond (std::optional<int64_t> frames, double ratio);
    // What of the cue points, loops and instrument a file of this libsndfile format cannot
    // hold, in words for the report; empty when it holds all of them.
    std::vector<std::string> notCarriedBy (int format) const;

    struct Chunk
    {
        std::string id;
        std::vector<char> data;
    };

    std::vector<std::pair<int, std::string>> strings;
    std::vector<char> broadcast, cart, cues, instrument;
    std::vector<int> channelMap;
    std::vector<Chunk> chunks;

private:
    size_t cuesPastTheEnd = 0;
    int loopsOutside = 0;

    // Cue points, loops and the instrument from the chunks where libsndfile reads them wrong or
    // not at all: RF64's, and AIFF's.
    void readMarkers (SNDFILE* file);
    // Cue points, loops and the instrument, as chunks where libsndfile does not write them.
    void writeMarkers (SNDFILE* file) const;
};
