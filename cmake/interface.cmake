# The interface: built by its own toolchain (npm run build) into the build tree,
# then packed by embed_assets into the asset table that `target` compiles in.
# interface_assets(<target> <namespace>)
find_program(NPM_EXECUTABLE npm REQUIRED)
# Set-up leaves a newer Node here when the machine's is too old for the build tools.
set(UI_PATH "$ENV{PATH}")
if(EXISTS "${CMAKE_SOURCE_DIR}/.tools/node/bin/node")
  set(UI_PATH "${CMAKE_SOURCE_DIR}/.tools/node/bin:$ENV{PATH}")
endif()
set(UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(UI_BUILD_DIR "${CMAKE_BINARY_DIR}/ui")
if(NOT EXISTS "${UI_DIR}/node_modules")
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup (it runs npm ci in ui/)")
endif()

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(embed_assets "${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp")
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

# The interface's own target depends on nothing of the core, so its build runs beside the core's from the start.
function(interface_assets target ns)
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS "${UI_DIR}/src/*" "${UI_DIR}/static/*")
  set(stamp "${CMAKE_BINARY_DIR}/ui.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${UI_PATH}" "DURADAVUZIDA_UI_OUT=${UI_BUILD_DIR}"
            ${NPM_EXECUTABLE} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    WORKING_DIRECTORY "${UI_DIR}"
    DEPENDS ${ui_sources} "${UI_DIR}/package.json" "${UI_DIR}/package-lock.json" "${UI_DIR}/svelte.config.js"
            "${UI_DIR}/vite.config.ts" "${UI_DIR}/tsconfig.json"
    COMMENT "Building the interface"
    VERBATIM)
  add_custom_target(interface DEPENDS "${stamp}")
  add_dependencies(${target} interface)
  set(out_cpp "${CMAKE_BINARY_DIR}/generated/embedded_interface.cpp")
  add_custom_command(
    OUTPUT "${out_cpp}"
    COMMAND embed_assets "${UI_BUILD_DIR}" "${out_cpp}" "${ns}"
    DEPENDS embed_assets "${stamp}"
    COMMENT "Embedding the interface"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}")
endfunction()
