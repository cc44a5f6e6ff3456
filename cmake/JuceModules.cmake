# The JUCE modules, compiled once into one static library that every subsystem library, the
# plug-in formats, the tests and the benchmarks link. Sharing the compile definitions keeps the
# module configuration identical in every translation unit that includes a JUCE header.

add_library(brindlewaver_juce STATIC)

target_link_libraries(brindlewaver_juce
    PRIVATE
        juce::juce_audio_basics
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_core
        juce::juce_data_structures
        juce::juce_events
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

target_compile_definitions(brindlewaver_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        # No audio files are read or written; the codecs would only add libraries.
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
    INTERFACE
        $<TARGET_PROPERTY:brindlewaver_juce,COMPILE_DEFINITIONS>)

# On Linux, URL streams (https) go through libcurl, and the distribution's JUCE decodes images with
# the system's libpng and libjpeg.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_libraries(brindlewaver_juce
        PUBLIC
            juce::pkgconfig_JUCE_CURL_LINUX_DEPS
            juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# GCC 12 reports a false dangling pointer in JUCE's ListenerList for every listener type, and
# its curl code uses calls that newer curl deprecates.
target_compile_options(brindlewaver_juce PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer -Wno-deprecated-declarations>)

target_include_directories(brindlewaver_juce
    INTERFACE
        $<TARGET_PROPERTY:brindlewaver_juce,INCLUDE_DIRECTORIES>)

set_target_properties(brindlewaver_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
