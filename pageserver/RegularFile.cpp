#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::optional<std::string> readRegularFile (const std::filesystem::path& file)
{
    // O_NOFOLLOW refuses a symbolic link, O_NONBLOCK keeps a FIFO from holding the open, and
    // fstat looks at what was opened, not at what the name may point to a moment later.
    const int descriptor = ::open (file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
        return std::nullopt;

    struct stat status
    {};
    std::optional<std::string> contents;

    if (::fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode))
    {
        // Read straight into the text that is sent: one copy, from the page cache. A file that
        // grows meanwhile is read to its end all the same.
        contents.emplace (static_cast<std::size_t> (status.st_size), '\0');
        std::size_t filled = 0;
        char more[4096];

        for (;;)
        {
            const bool full = filled == contents->size();
            const auto received = full ? ::read (descriptor, more, sizeof (more))
                                       : ::read (descriptor, contents->data() + filled, contents->size() - filled);

            if (received > 0 && full)
                contents->append (more, static_cast<std::size_t> (received));

            if (received > 0)
                filled += static_cast<std::size_t> (received);
            else if (received == 0)
                break;
            else if (errno != EINTR)
            {
                contents.reset();
                break;
            }
        }

        if (contents)
            contents->resize (filled);
    }

    ::close (descriptor);
    return contents;
}
