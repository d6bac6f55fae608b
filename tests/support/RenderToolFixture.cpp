#include "RenderToolFixture.h"

#include "Signals.h"

#include <filesystem>

namespace toolTests
{
Run runTool (const juce::StringArray& arguments, const std::function<void()>& inChild)
{
    return Child (arguments, inChild).finish();
}

std::map<std::string, std::string> snapshot (const juce::File& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    const fs::path root (folder.getFullPathName().toStdString());
    for (const auto& entry : fs::recursive_directory_iterator (root))
    {
        const auto name = entry.path().lexically_relative (root).string();
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink (entry.path()).string();
        else if (entry.is_regular_file())
        {
            juce::MemoryBlock bytes;
            juce::File (entry.path().string()).loadFileAsData (bytes);
            files[name] = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }
    }

    return files;
}

std::vector<std::string> hiddenFiles (const juce::File& folder)
{
    std::vector<std::string> hidden;
    for (const auto& [name, bytes] : snapshot (folder))
        if (std::filesystem::path (name).filename().string().front() == '.')
            hidden.push_back (name);
    return hidden;
}

std::vector<std::string> chunksOf (SNDFILE* sound, const char* id)
{
    SF_CHUNK_INFO wanted {};
    std::strncpy (wanted.id, id, sizeof (wanted.id) - 1);
    wanted.id_size = 4;
    std::vector<std::string> chunks;
    for (auto* it = sf_get_chunk_iterator (sound, &wanted); it != nullptr; it = sf_next_chunk_iterator (it))
    {
        SF_CHUNK_INFO chunk {};
        sf_get_chunk_size (it, &chunk);
        std::string bytes (chunk.datalen, '\0');
        chunk.data = bytes.data();
        sf_get_chunk_data (it, &chunk);
        chunks.push_back (bytes);
    }

    return chunks;
}

std::vector<std::string> chunksIn (const juce::File& source, const char* id)
{
    SF_INFO info {};
    auto* sound = sf_open (source.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sound == nullptr)
        return {};

    auto chunks = chunksOf (sound, id);
    sf_close (sound);
    return chunks;
}

juce::AudioBuffer<float> programme (int numChannels, int numSamples)
{
    auto audio = signals::buffer (signals::sine (sampleRate, 441.0, 0.25f, numSamples), numChannels);
    const auto overtone = signals::sine (sampleRate, 1234.5, 0.1f, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        audio.addFrom (channel, 0, overtone.data(), numSamples, channel == 0 ? 1.0f : -0.5f);

    return audio;
}
} // namespace toolTests
