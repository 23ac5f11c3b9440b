# vantorine_embed_files(<output.cpp> <function-namespace> <files...>)
# Generates a C++ source that holds each file's bytes, looked up by its base name, so that the
# programs carry the browser client and scripts inside themselves.
set(VANTORINE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files_script.cmake)

function(vantorine_embed_files output namespace)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DNAMESPACE=${namespace}
            "-DFILES=${ARGN}" -P ${VANTORINE_EMBED_SCRIPT}
    DEPENDS ${ARGN} ${VANTORINE_EMBED_SCRIPT}
    COMMENT "Embedding ${namespace} files"
    VERBATIM)
endfunction()
