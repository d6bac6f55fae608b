#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

// A file that takes the place of its target only once it is complete. It is written under a
// hidden name without an audio extension in the target's folder (so that no glob for audio
// picks it up), every write is checked, and commit() syncs it to the disk and renames it over
// the target: a reader sees the old file or the whole new one. Destroyed without a commit
// (a failure, an interruption) it deletes itself and leaves the target as it was.
// A target that is a symbolic link is written through: the file it leads to is replaced and
// the link stays, as `cp` and a shell's redirection do. A replaced file keeps its mode, and
// its owner and group where the system allows.
class ReplacingFile
{
public:
    // Creates the hidden file; throws MasteringFailure when the folder refuses it.
    explicit ReplacingFile (const juce::File& target);
    ~ReplacingFile();

    ReplacingFile (const ReplacingFile&) = delete;
    ReplacingFile& operator= (const ReplacingFile&) = delete;

    // Byte access as a writer needs it. A failed call is remembered and fails the commit.
    juce::int64 write (const void* data, juce::int64 numBytes);
    juce::int64 read (void* data, juce::int64 numBytes);
    juce::int64 seek (juce::int64 offset, int whence);
    juce::int64 tell();
    juce::int64 length();

    // Syncs, closes and renames over the target; throws MasteringFailure, naming the target
    // and the system's reason, if anything failed on the way.
    void commit();

    // Writes the bytes into a new file and commits it.
    static void replace (const juce::File& target, const void* data, size_t numBytes);

    // The name that the hidden file for a target starts with.
    static juce::String hiddenPrefixFor (const juce::File& target);

    // The file that writing to this path replaces: where its chain of symbolic links leads,
    // or the path itself. A chain that goes round in circles ends on a link.
    static juce::File followLinks (const juce::File& path);

private:
    void keepOwnerAndMode();
    void remember (const char* what);
    [[noreturn]] void failCommit (const char* what);

    juce::File target, temporary;
    int descriptor = -1;
    int firstError = 0;
    juce::String failedStep;
    bool committed = false;
};
