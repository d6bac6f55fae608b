// Runs a fuzz target once on each kept input, for builds without libFuzzer: the test runs
// replay the whole corpus, every crash found so far among it, on every change.
//   TARGET FILE_OR_FOLDER...

#include <juce_core/juce_core.h>

#include <cstdint>
#include <iostream>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

int main (int argc, char** argv)
{
    juce::Array<juce::File> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        if (path.isDirectory())
            inputs.addArray (path.findChildFiles (juce::File::findFiles, true));
        else
            inputs.add (path);
    }

    if (inputs.isEmpty())
    {
        std::cerr << "no inputs to replay\n";
        return 1;
    }

    inputs.sort();
    for (const auto& input : inputs)
    {
        juce::MemoryBlock bytes;
        if (! input.loadFileAsData (bytes))
        {
            std::cerr << "cannot read " << input.getFullPathName() << "\n";
            return 1;
        }

        LLVMFuzzerTestOneInput (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
    }

    std::cout << "replayed " << inputs.size() << " inputs\n";
    return 0;
}
