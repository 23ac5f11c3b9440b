# vantorine_client_script(<output.js> <modules...>)
# Builds the browser client's served script from its modules: one plain script (no module
# syntax, no bundler) in which the modules run in the given order inside one function, so that
# they share a private `crv` namespace and strict mode and leave no global name behind.
set(VANTORINE_CLIENT_SCRIPT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/client_script_script.cmake)

function(vantorine_client_script output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} "-DMODULES=${ARGN}"
            -DRELEASE_VERSION=${CMAKE_PROJECT_VERSION} -P ${VANTORINE_CLIENT_SCRIPT_SCRIPT}
    DEPENDS ${ARGN} ${VANTORINE_CLIENT_SCRIPT_SCRIPT}
    COMMENT "Building the browser client's app.js"
    VERBATIM)
endfunction()
