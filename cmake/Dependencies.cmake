# Third-party packages, all from the distribution (see scripts/setup), each found once here.

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)

# Csound ships no CMake or pkg-config file; we need its 64-bit-sample build.
find_path(CSOUND_INCLUDE_DIR csound/csound.h REQUIRED)
find_library(CSOUND_LIBRARY csound64 REQUIRED)

add_library(Csound::Csound64 UNKNOWN IMPORTED)
set_target_properties(Csound::Csound64 PROPERTIES
    IMPORTED_LOCATION "${CSOUND_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${CSOUND_INCLUDE_DIR}")

# On X11 the editor reads the clipboard on a display connection of its own (EditorClipboard.h).
if(CMAKE_SYSTEM_NAME MATCHES "Linux|BSD")
    find_package(X11 REQUIRED)

    if(NOT TARGET X11::Xfixes)
        message(FATAL_ERROR "The editor needs the XFixes library (Debian: libxfixes-dev)")
    endif()
endif()

# Linked only into the web view's helper program, never into the plug-in.
if(BRINDLEWAVER_LINUX_WEB_VIEW)
    pkg_search_module(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 webkit2gtk-4.0)
    pkg_check_modules(GTK3_X11 REQUIRED IMPORTED_TARGET gtk+-x11-3.0)
endif()

if(BRINDLEWAVER_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)

    # An independent HTTP client and server for the tests; the page server does not use it.
    pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    # Compressed request bodies for the page server's load tests.
    pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
    find_package(ZLIB REQUIRED)

    # The page's scripts are checked in a real JavaScript engine; the page tests also need npm.
    find_program(NODE_EXECUTABLE node REQUIRED)
    find_program(NPM_EXECUTABLE npm)
endif()

if(BRINDLEWAVER_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
