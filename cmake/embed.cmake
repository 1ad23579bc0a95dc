# Turns files into C++ byte arrays at build time (migrations, later the UI).
# embed_files(<target> <namespace> <output-stem> FILES <file>...)
function(embed_files target ns stem)
  cmake_parse_arguments(E "" "" "FILES" ${ARGN})
  set(out_cpp "${CMAKE_BINARY_DIR}/generated/${stem}.cpp")
  # A list would be split into separate shell words: hand it over joined by "|".
  string(REPLACE ";" "|" files_arg "${E_FILES}")
  add_custom_command(
    OUTPUT "${out_cpp}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cpp} -DNS=${ns} "-DFILES=${files_arg}"
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake"
    DEPENDS ${E_FILES} "${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake"
    COMMENT "Embedding ${stem}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}")
endfunction()
