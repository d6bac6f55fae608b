#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Every file the tool will write, checked before anything is written: none may be one of the
// files it reads, nor another file it writes. Paths are compared as the files they name (the
// device and inode that the system resolves them to, through links, `..` and file systems that
// ignore case), never as text. A symbolic link stands for the file it leads to, which is what
// is written. An existing file is replaced only when it is a regular file with no other hard
// links and a write bit.
struct WrittenFile
{
    juce::String role; // how the user named it: "OUTPUT", "--plot"...
    juce::File file;
    // Whether the folders on its way that do not exist yet will be made (under an existing one).
    bool makesFolders = false;
};

// Ok, or a one-line reason for refusing the whole run.
juce::Result checkWrittenFiles (const std::vector<juce::File>& readFiles, const std::vector<WrittenFile>& writtenFiles);
