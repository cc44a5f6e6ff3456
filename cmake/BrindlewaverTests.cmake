# brindlewaver_add_test(<name> SOURCES <files...> LIBRARIES <targets...>)
#
# One GoogleTest executable whose cases are registered one by one with CTest.
function(brindlewaver_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})

    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")

    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
