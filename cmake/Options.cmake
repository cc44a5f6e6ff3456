# Every setting a build of Brindlewaver takes, with its default.

option(BRINDLEWAVER_BUILD_TESTS "Build the unit and integration tests" ON)
option(BRINDLEWAVER_BUILD_BENCHMARKS "Build the benchmarks" ON)

# A libFuzzer build of its own, with clang and the sanitizers (see fuzz/CMakeLists.txt).
option(BRINDLEWAVER_FUZZ "Build the libFuzzer targets (clang only)" OFF)

# Empty, or a -fsanitize= list such as "thread" or "address,undefined" (see Sanitizers.cmake).
set(BRINDLEWAVER_SANITIZER "" CACHE STRING "Build everything with -fsanitize=<value>")

# scripts/run serves the page on https://localhost:8443. A build with tests or benchmarks serves
# its own page server on the origin it is built for, and so has a port of its own: the tests then
# run while scripts/run's server, or any other program, listens on 8443.
if(BRINDLEWAVER_BUILD_TESTS OR BRINDLEWAVER_BUILD_BENCHMARKS)
    set(brindlewaver_page_server_origin_default "https://localhost:18443")
else()
    set(brindlewaver_page_server_origin_default "https://localhost:8443")
endif()
set(BRINDLEWAVER_PAGE_SERVER_ORIGIN "${brindlewaver_page_server_origin_default}" CACHE STRING
    "The editor page's server: https://, the host and, where needed, :port (no trailing slash)")

# The web view's native layer. Linux has one: a GTK/WebKit helper program whose window the editor
# embeds. Other platforms have none yet; turned off, the build needs neither GTK nor WebKit and
# leaves out what shows the web view (the editor's native part and the tests that show windows).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(brindlewaver_linux_web_view_default ON)
else()
    set(brindlewaver_linux_web_view_default OFF)
endif()
option(BRINDLEWAVER_LINUX_WEB_VIEW "Build the Linux web view (GTK 3 + WebKit2GTK helper program)"
       ${brindlewaver_linux_web_view_default})

# Where the certificate authority for localhost lives. scripts/make-test-ca makes it there and
# puts it in the system's trust store, which holds one such authority at a time, so scripts/run
# and every build's tests share one folder per user, beside scripts/run's other state.
if(DEFINED ENV{XDG_STATE_HOME} AND NOT "$ENV{XDG_STATE_HOME}" STREQUAL "")
    set(brindlewaver_test_ca_default "$ENV{XDG_STATE_HOME}/brindlewaver/test-ca")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(brindlewaver_test_ca_default "$ENV{HOME}/.local/state/brindlewaver/test-ca")
else()
    set(brindlewaver_test_ca_default "${CMAKE_BINARY_DIR}/test-ca")
endif()
set(BRINDLEWAVER_TEST_CA_DIR "${brindlewaver_test_ca_default}" CACHE PATH
    "Folder of the tests' certificate authority and localhost certificate")
