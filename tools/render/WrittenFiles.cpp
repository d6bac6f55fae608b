#include "WrittenFiles.h"

#include <optional>

#include <sys/stat.h>

namespace
{
struct Identity
{
    dev_t device;
    ino_t inode;

    bool operator== (const Identity& other) const noexcept { return device == other.device && inode == other.inode; }
};

std::optional<Identity> identify (const juce::File& file, struct stat& status)
{
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return std::nullopt;

    return Identity { status.st_dev, status.st_ino };
}

// Where a written file stands: the file it replaces, or, for a new one, its folder and name.
// Two new names in one folder that differ only in case are taken as one file: on a file
// system that ignores case they are, and nobody names two outputs so on purpose.
struct Place
{
    std::optional<Identity> existing;
    Identity folder {};
    juce::String foldedName;

    bool isSameFileAs (const Place& other) const
    {
        if (existing || other.existing)
            return existing && other.existing && *existing == *other.existing;

        return folder == other.folder && foldedName == other.foldedName;
    }
};

juce::String describe (const WrittenFile& written)
{
    return written.role + " " + written.file.getFullPathName();
}
} // namespace

juce::Result checkWrittenFiles (const std::vector<juce::File>& readFiles, const std::vector<WrittenFile>& writtenFiles)
{
    std::vector<std::pair<Identity, juce::File>> read;
    for (const auto& file : readFiles)
    {
        struct stat status {};
        if (const auto identity = identify (file, status))
            read.emplace_back (*identity, file);
    }

    std::vector<Place> places;
    for (const auto& written : writtenFiles)
    {
        Place place;
        struct stat status {};
        place.existing = identify (written.file, status);
        if (place.existing)
        {
            if (! S_ISREG (status.st_mode))
                return juce::Result::fail (describe (written) + " exists and is not a regular file: nothing written");

            for (const auto& [identity, file] : read)
                if (identity == *place.existing)
                    return juce::Result::fail (describe (written) + " is the file " + file.getFullPathName()
                                               + ", which is read: refused, nothing written");
        }
        else
        {
            const auto folder = identify (written.file.getParentDirectory(), status);
            if (! folder || ! S_ISDIR (status.st_mode))
                return juce::Result::fail ("cannot write " + describe (written) + ": no such folder");

            place.folder = *folder;
            place.foldedName = written.file.getFileName().toLowerCase();
        }

        for (size_t i = 0; i < places.size(); ++i)
            if (place.isSameFileAs (places[i]))
                return juce::Result::fail (describe (written) + " and " + describe (writtenFiles[i])
                                           + " would be one file: refused, nothing written");

        places.push_back (place);
    }

    return juce::Result::ok();
}
