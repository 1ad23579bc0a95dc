# The default window icon: icons/32x32.png, decoded to raw pixels at build
# time and compiled into `target` as `ns`::files[0].
add_executable(icon_pixels "${CMAKE_SOURCE_DIR}/tools/icon_pixels.cpp")
target_link_libraries(icon_pixels PRIVATE PNG::PNG)

function(window_icon target ns)
  set(raw "${CMAKE_BINARY_DIR}/generated/window_icon.rgba")
  add_custom_command(
    OUTPUT "${raw}"
    COMMAND icon_pixels "${CMAKE_SOURCE_DIR}/icons/32x32.png" "${raw}" 32 32
    DEPENDS icon_pixels "${CMAKE_SOURCE_DIR}/icons/32x32.png"
    COMMENT "Decoding the window icon"
    VERBATIM)
  embed_files(${target} ${ns} embedded_window_icon FILES "${raw}")
endfunction()
