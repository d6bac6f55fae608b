#include "ReplacingFile.h"

#include "MasteringFailure.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* hiddenSuffix = ".partial";
constexpr int attemptsAtAFreeName = 100;
// As many links as the system itself follows in one path (Linux's limit).
constexpr int mostLinksFollowed = 40;

juce::String randomTag()
{
    thread_local std::mt19937 generator { std::random_device{}() };
    return juce::String::toHexString ((juce::int64) generator()).paddedLeft ('0', 8);
}

juce::String systemReason (int error)
{
    return std::strerror (error);
}

// The folder's entry for the renamed file reaches the disk too, or a crash could forget it.
bool syncFolder (const juce::File& folder)
{
    const auto handle = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return false;

    const auto synced = ::fsync (handle) == 0;
    ::close (handle);
    return synced;
}
} // namespace

juce::String ReplacingFile::hiddenPrefixFor (const juce::File& target)
{
    return "." + target.getFileName() + ".";
}

juce::File ReplacingFile::followLinks (const juce::File& path)
{
    auto followed = path;
    for (int hop = 0; hop < mostLinksFollowed && followed.isSymbolicLink(); ++hop)
        followed = followed.getLinkedTarget();
    return followed;
}

ReplacingFile::ReplacingFile (const juce::File& targetFile) : target (followLinks (targetFile))
{
    // A new file with the mode a plain create would give it (the umask applies).
    for (int attempt = 0; attempt < attemptsAtAFreeName && descriptor < 0; ++attempt)
    {
        temporary = target.getSiblingFile (hiddenPrefixFor (target) + randomTag() + hiddenSuffix);
        descriptor = ::open (temporary.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }

    if (descriptor < 0)
        throw MasteringFailure { "cannot write " + target.getFullPathName() + ": " + systemReason (errno) };

    keepOwnerAndMode();
}

// Only root may give a file away; anyone may pass it to a group they belong to. What the
// system refuses leaves the new file as a plain create makes it. The mode comes last, as a
// change of owner clears the set-id bits.
void ReplacingFile::keepOwnerAndMode()
{
    struct stat existing {};
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) != 0)
        return;

    if (::fchown (descriptor, existing.st_uid, existing.st_gid) != 0)
        juce::ignoreUnused (::fchown (descriptor, (uid_t) -1, existing.st_gid));

    ::fchmod (descriptor, existing.st_mode & 07777);
}

ReplacingFile::~ReplacingFile()
{
    if (descriptor >= 0)
        ::close (descriptor);

    if (! committed)
        ::unlink (temporary.getFullPathName().toRawUTF8());
}

void ReplacingFile::remember (const char* what)
{
    if (firstError == 0)
    {
        firstError = errno != 0 ? errno : EIO;
        failedStep = what;
    }
}

juce::int64 ReplacingFile::write (const void* data, juce::int64 numBytes)
{
    auto* bytes = static_cast<const char*> (data);
    juce::int64 written = 0;
    while (written < numBytes)
    {
        const auto done = ::write (descriptor, bytes + written, (size_t) (numBytes - written));
        if (done < 0 && errno == EINTR)
            continue;

        if (done <= 0)
        {
            // A full disk can take part of a write and then nothing.
            if (done == 0)
                errno = ENOSPC;
            remember ("write");
            break;
        }

        written += done;
    }

    return written;
}

juce::int64 ReplacingFile::read (void* data, juce::int64 numBytes)
{
    const auto got = ::read (descriptor, data, (size_t) numBytes);
    if (got < 0)
        remember ("read back");
    return juce::jmax<juce::int64> (0, got);
}

juce::int64 ReplacingFile::seek (juce::int64 offset, int whence)
{
    const auto position = ::lseek (descriptor, (off_t) offset, whence);
    if (position < 0)
        remember ("seek");
    return position;
}

juce::int64 ReplacingFile::tell()
{
    return ::lseek (descriptor, 0, SEEK_CUR);
}

juce::int64 ReplacingFile::length()
{
    struct stat status {};
    return ::fstat (descriptor, &status) == 0 ? (juce::int64) status.st_size : -1;
}

void ReplacingFile::failCommit (const char* what)
{
    remember (what);
    throw MasteringFailure { "cannot write " + target.getFullPathName() + ": " + systemReason (firstError)
                             + " (" + failedStep + "); the file is left as it was" };
}

void ReplacingFile::commit()
{
    if (firstError != 0)
        failCommit ("write");

    if (::fsync (descriptor) != 0)
        failCommit ("sync");

    const auto closed = ::close (descriptor);
    descriptor = -1;
    if (closed != 0)
        failCommit ("close");

    if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        failCommit ("rename");

    committed = true;
    // The file is in place; a folder that cannot be synced changes nothing the user can do.
    syncFolder (target.getParentDirectory());
}

void ReplacingFile::replace (const juce::File& target, const void* data, size_t numBytes)
{
    ReplacingFile file (target);
    file.write (data, (juce::int64) numBytes);
    file.commit();
}
