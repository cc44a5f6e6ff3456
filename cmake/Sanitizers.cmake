# BRINDLEWAVER_SANITIZER (see Options.cmake) applies to every target defined after this point, the
# JUCE modules included, so that the sanitizer sees all code of ours and the framework's.

if(BRINDLEWAVER_SANITIZER)
    add_compile_options(-fsanitize=${BRINDLEWAVER_SANITIZER} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${BRINDLEWAVER_SANITIZER})
endif()
