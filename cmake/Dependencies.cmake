# Third-party packages, all from the distribution (see scripts/setup).

find_package(JUCE 7.0.5 CONFIG REQUIRED)

# Csound ships no CMake or pkg-config file; we need its 64-bit-sample build.
find_path(CSOUND_INCLUDE_DIR csound/csound.h REQUIRED)
find_library(CSOUND_LIBRARY csound64 REQUIRED)

add_library(Csound::Csound64 UNKNOWN IMPORTED)
set_target_properties(Csound::Csound64 PROPERTIES
    IMPORTED_LOCATION "${CSOUND_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${CSOUND_INCLUDE_DIR}")

if(BRINDLEWAVER_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

if(BRINDLEWAVER_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
