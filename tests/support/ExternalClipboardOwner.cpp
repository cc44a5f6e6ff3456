/*
 * Keeps a clipboard selection owned by an outside process for tests. The constructor writes the
 * text to a temporary file and starts xclip to serve it, hasEnded polls whether xclip has exited,
 * and the destructor stops xclip if it is still running and removes the file.
 */
#include "ExternalClipboardOwner.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

ExternalClipboardOwner::ExternalClipboardOwner (const juce::String& text, const juce::String& selection, const juce::String& type)
    : textFile (juce::File::createTempFile ("clipboard-text"))
{
    // The exact bytes, no line feed added.
    if (! textFile.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return;

    const auto path = textFile.getFullPathName().toStdString();
    const auto selectionName = selection.toStdString();
    const auto typeName = type.toStdString();
    // -quiet keeps xclip in the foreground, so the spawned pid is the process that holds the
    // selection; an empty type adds no -target.
    std::vector<const char*> argv { "xclip", "-selection", selectionName.c_str(), "-quiet", "-in", path.c_str() };

    if (! type.isEmpty())
        argv.insert (argv.end(), { "-target", typeName.c_str() });

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0); // -quiet talks there

    pid_t pid = -1;

    // posix_spawnp searches PATH for xclip, and processId is set only when the spawn succeeds.
    if (posix_spawnp (&pid, "xclip", &actions, nullptr, const_cast<char* const*> (argv.data()), environ) == 0)
        processId = pid;

    posix_spawn_file_actions_destroy (&actions);
}

ExternalClipboardOwner::~ExternalClipboardOwner()
{
    if (processId > 0 && ! hasEnded())
    {
        kill (processId, SIGTERM);
        // Waiting reaps the killed child so no zombie is left behind.
        waitpid (processId, nullptr, 0);
    }

    textFile.deleteFile();
}

bool ExternalClipboardOwner::hasEnded()
{
    if (processId > 0 && ! ended)
        ended = waitpid (processId, nullptr, WNOHANG) == processId;

    return ended;
}
