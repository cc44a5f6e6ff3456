# Every setting a build of Brindlewaver takes, with its default.

option(BRINDLEWAVER_BUILD_TESTS "Build the unit and integration tests" ON)
option(BRINDLEWAVER_BUILD_BENCHMARKS "Build the benchmarks" ON)

# A libFuzzer build of its own, with clang and the sanitizers (see fuzz/CMakeLists.txt).
option(BRINDLEWAVER_FUZZ "Build the libFuzzer targets (clang only)" OFF)

# Empty, or a -fsanitize= list such as "thread" or "address,undefined" (see Sanitizers.cmake).
set(BRINDLEWAVER_SANITIZER "" CACHE STRING "Build everything with -fsanitize=<value>")

set(BRINDLEWAVER_PAGE_SERVER_ORIGIN "https://localhost:8443" CACHE STRING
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

# Where the tests keep their certificate authority for localhost. scripts/make-test-ca makes it
# there and puts it in the system's trust store, which holds one such authority at a time: builds
# that run their tests side by side should share one folder.
set(BRINDLEWAVER_TEST_CA_DIR "${CMAKE_BINARY_DIR}/test-ca" CACHE PATH
    "Folder of the tests' certificate authority and localhost certificate")
