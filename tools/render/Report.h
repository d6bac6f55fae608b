#pragma once

#include "Run.h"

// The run written for programs to read: JSON or CSV by the file's extension (the fields are
// described in docs/report.md). Written like every output: complete, or not at all. Throws
// MasteringFailure.
void writeReport (const juce::File& target, const RenderOptions& options, const RunOutcome& run);
