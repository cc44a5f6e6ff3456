# brindlewaver_add_test(<name> SOURCES <files...> LIBRARIES <targets...> LABELS <label>
#                       [PROPERTIES <name> <value>...])
#
# One GoogleTest executable whose cases are registered one by one with CTest; PROPERTIES are
# CTest test properties given to every case (fixtures, resource locks, timeouts). The label says
# what the cases need, so that `ctest -L <label>` runs one kind alone:
#   unit  - nothing but the build (the real Csound included): the quick ones;
#   https - a real HTTPS server on localhost and the test certificate authority;
#   gui   - a virtual display of their own (Xvfb) and the real web view;
#   e2e   - the whole plug-in with its editor, page server and display;
#   page  - the editor page in Chromium;
#   host  - the VST3 bundle in a plug-in host.
# One label per suite: CTest's discovered cases cannot take a list here. In a sanitized
# configuration the suite's folder adds the label "sanitizer" to every case in it.
#
# The executable also joins brindlewaver_test_suites, which builds every suite of this
# configuration and nothing else.
function(brindlewaver_add_test name)
    cmake_parse_arguments(ARG "" "LABELS" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})

    if(NOT ARG_LABELS)
        message(FATAL_ERROR "brindlewaver_add_test(${name}): give the suite its LABELS")
    endif()

    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    add_dependencies(brindlewaver_test_suites ${name})

    # Code reaches a processor only through the checker beside the binary.
    brindlewaver_add_csound_check_to(${name})

    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${ARG_LABELS} ${ARG_PROPERTIES})

    if(BRINDLEWAVER_SANITIZER)
        set_property(DIRECTORY PROPERTY LABELS sanitizer)
    endif()
endfunction()
