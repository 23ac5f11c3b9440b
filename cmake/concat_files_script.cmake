# Run with -DOUTPUT=... -DFILES=a;b: writes the files one after another, each ending in a line
# break, into OUTPUT.
file(WRITE ${OUTPUT} "")
foreach(file IN LISTS FILES)
  file(READ ${file} content)
  if(NOT content MATCHES "\n$")
    string(APPEND content "\n")
  endif()
  file(APPEND ${OUTPUT} "${content}")
endforeach()
