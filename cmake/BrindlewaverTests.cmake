# brindlewaver_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [PROPERTIES <name> <value>...])
#
# One GoogleTest executable whose cases are registered one by one with CTest; PROPERTIES are
# CTest test properties given to every case (fixtures, resource locks, timeouts).
function(brindlewaver_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})

    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")

    # Code reaches a processor only through the checker beside the binary.
    brindlewaver_add_csound_check_to(${name})

    if(ARG_PROPERTIES)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
