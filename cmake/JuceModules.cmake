# brindlewaver_add_juce_library(<target> MODULES <juce::module...> [DEFINITIONS <definition...>])
#
# A static library of JUCE modules, compiled once for everything that links it. Its compile
# definitions travel with it, so that every translation unit including a JUCE header sees the
# same module configuration.
function(brindlewaver_add_juce_library target)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})

    add_library(${target} STATIC)

    target_link_libraries(${target}
        PRIVATE
            ${ARG_MODULES}
        PUBLIC
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags)

    target_compile_definitions(${target}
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
            ${ARG_DEFINITIONS}
        INTERFACE
            $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)

    # On Linux, URL streams (https) go through libcurl, and the distribution's JUCE decodes
    # images with the system's libpng and libjpeg.
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_link_libraries(${target}
            PUBLIC
                juce::pkgconfig_JUCE_CURL_LINUX_DEPS
                juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    endif()

    # GCC 12 reports a false dangling pointer in JUCE's ListenerList for every listener type,
    # and its curl code uses calls that newer curl deprecates.
    target_compile_options(${target} PRIVATE
        $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer -Wno-deprecated-declarations>)

    target_include_directories(${target}
        INTERFACE
            $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)

    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# The plug-in's modules: every subsystem library, the plug-in formats, the tests and the
# benchmarks link this one.
brindlewaver_add_juce_library(brindlewaver_juce
    MODULES
        juce::juce_audio_basics
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_core
        juce::juce_data_structures
        juce::juce_events
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra)
