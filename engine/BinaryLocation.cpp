#include "BinaryLocation.h"

#include <dlfcn.h>
#include <link.h>

namespace
{
    // Internal linkage: its address always lies in the object this file was linked into, even
    // if another loaded object exports functions with the same names as ours.
    void locationMarker() {}
}

juce::File BinaryLocation::getSiblingFile (const juce::String& fileName)
{
    // dladdr on one of our own functions names the object this code was linked into. For the
    // executable glibc reports argv[0], which need not be a path, so that case asks the kernel.
    Dl_info info {};
    link_map* object = nullptr;
    juce::File binary;

    if (dladdr1 (reinterpret_cast<void*> (&locationMarker), &info,
                 reinterpret_cast<void**> (&object), RTLD_DL_LINKMAP)
            != 0
        && object != nullptr && object->l_name != nullptr && object->l_name[0] != 0)
    {
        binary = juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (object->l_name));
    }
    else
    {
        binary = juce::File ("/proc/self/exe");
    }

    if (binary.isSymbolicLink())
        binary = binary.getLinkedTarget();

    return binary.getSiblingFile (fileName);
}
