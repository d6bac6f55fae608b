#pragma once

#include "AudioMetadata.h"
#include "Loudness.h"
#include "ReplacingFile.h"

#include <juce_core/juce_core.h>

// The broadcast chunk (bext) of a master. What the input's says of the programme is kept (its
// description, originator, reference, date and time, time reference, and the coding history
// with a line for this processing); what describes samples or names material is the master's
// own: loudness fields from the written audio, an empty UMID. The figures exist only after the
// last sample while the chunk sits in the header, so the chunk is written with them "not
// calculated" and they are set in the finished file before it takes the output's place.
// libsndfile's own way in (SFC_SET_BROADCAST_INFO) would add a line of its own to the history
// at every call, so the chunk goes in as a chunk of bytes.
namespace broadcastChunk
{
// Moves the input's broadcast information into a chunk for the master where the container
// holds one (WAV and RF64; libsndfile writes none into other containers). Returns whether it
// did; `warning` tells of history lines left out for size.
bool takeOver (AudioMetadata& metadata, int format, double sampleRate, int numChannels, juce::String& warning);

// Sets the loudness fields of the chunk in the closed file from the output's measurement.
// Throws MasteringFailure when the file holds no such chunk before its audio.
void writeLoudness (ReplacingFile& file, const juce::File& target, Loudness& written);
} // namespace broadcastChunk
