# The programs that run beside the plug-in's binary (inside a VST3 bundle that is
# Contents/x86_64-linux), where the plug-in looks for them. Whatever loads the plug-in's code and
# runs them gets a copy after each build.

# brindlewaver_add_csound_check_to(<target>)
#
# The checker that compiles and starts new code in a process of its own (engine/CompileCheck).
function(brindlewaver_add_csound_check_to target)
    brindlewaver_copy_program_beside(${target} brindlewaver-csound-check)
endfunction()

# brindlewaver_add_webview_helper_to(<target>)
#
# The program that shows the page (editor/webview/linux). A build without that web view has none.
function(brindlewaver_add_webview_helper_to target)
    if(BRINDLEWAVER_LINUX_WEB_VIEW)
        brindlewaver_copy_program_beside(${target} brindlewaver-webview)
    endif()
endfunction()

function(brindlewaver_copy_program_beside target program)
    add_dependencies(${target} ${program})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
                "$<TARGET_FILE:${program}>" "$<TARGET_FILE_DIR:${target}>/"
        VERBATIM)
endfunction()
