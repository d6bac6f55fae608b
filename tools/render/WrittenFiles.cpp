#include "WrittenFiles.h"

#include "ReplacingFile.h"

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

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

// An existing file that the tool may not replace by a new one, and why; empty when it may.
// Replacing a file with other hard links would part it from them (they would keep the old
// bytes), and writing into it in place would not be a complete new file. A file without a
// write bit is refused even for root, whom the permission itself would not stop.
juce::String whyNotReplaceable (const juce::File& file, const struct stat& status)
{
    if (! S_ISREG (status.st_mode))
        return "exists and is not a regular file";

    if (status.st_nlink > 1)
        return "has " + juce::String ((int) status.st_nlink - 1) + " other hard link(s), which would keep the old bytes";

    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access (file.getFullPathName().toRawUTF8(), W_OK) != 0)
        return "is read-only";

    return {};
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
        // A link is written through, so the file it leads to is what is checked.
        const auto target = ReplacingFile::followLinks (written.file);
        if (target.isSymbolicLink())
            return juce::Result::fail (describe (written) + " is a symbolic link that leads round in a circle: nothing written");

        Place place;
        struct stat status {};
        place.existing = identify (target, status);
        if (place.existing)
        {
            for (const auto& [identity, file] : read)
                if (identity == *place.existing)
                    return juce::Result::fail (describe (written) + " is the file " + file.getFullPathName()
                                               + ", which is read: refused, nothing written");

            if (const auto reason = whyNotReplaceable (target, status); reason.isNotEmpty())
                return juce::Result::fail (describe (written) + (target == written.file ? "" : " (a link to " + target.getFullPathName() + ")")
                                           + " " + reason + ": refused, nothing written");
        }
        else
        {
            // A new file stands at its nearest existing folder, by the path from there.
            auto parent = target.getParentDirectory();
            if (written.makesFolders)
                while (! parent.exists() && parent != parent.getParentDirectory())
                    parent = parent.getParentDirectory();

            const auto folder = identify (parent, status);
            if (! folder || ! S_ISDIR (status.st_mode))
                return juce::Result::fail ("cannot write " + describe (written) + ": no such folder");

            place.folder = *folder;
            place.foldedName = target.getRelativePathFrom (parent).toLowerCase();
        }

        for (size_t i = 0; i < places.size(); ++i)
            if (place.isSameFileAs (places[i]))
                return juce::Result::fail (describe (written) + " and " + describe (writtenFiles[i])
                                           + " would be one file: refused, nothing written");

        places.push_back (place);
    }

    return juce::Result::ok();
}
