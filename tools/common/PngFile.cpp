/*
 * Encodes an image as a PNG into a file, deleting any earlier file first.
 */
#include "PngFile.h"

bool writePngFile (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return image.isValid() && stream.openedOk() && png.writeImageToStream (image, stream);
}
