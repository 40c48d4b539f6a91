# Embedding files into the program: hk_embed_assets() runs the build-time tool hk-embed, which
# compresses each file into a Brotli stream and generates a C++ source with an asset table
# (see src/host/assets.hpp) and a header "embedded/<name>.hpp" that declares its function (for
# FUNCTION hk::embedded::ui_assets: "embedded/ui_assets.hpp", under the generated include folder).
# Both are regenerated whenever one of the files changes.
#
#   hk_embed_assets(<out-var> FUNCTION <qualified name> BASE_DIR <dir> FILES <name>...
#                   [HASH <name>...] [PAGES <name>...])
#
# Keys are "/" + the file name relative to BASE_DIR. HASH adds the script hash source of an entry
# to the global list; PAGES gives pages a (still empty) list of their own.
if(NOT TARGET hk-embed)
    add_executable(hk-embed ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
    target_link_libraries(hk-embed PRIVATE hk_warnings PkgConfig::BROTLIENC OpenSSL::Crypto)
endif()

function(hk_embed_assets out_var)
    cmake_parse_arguments(PARSE_ARGV 1 EMBED "" "FUNCTION;BASE_DIR" "FILES;HASH;PAGES")
    string(REGEX REPLACE "^.*::" "" name "${EMBED_FUNCTION}")
    set(output ${HK_GENERATED_DIR}/embedded/${name}.cpp)
    set(header ${HK_GENERATED_DIR}/embedded/${name}.hpp)
    set(args ${output} ${header} ${EMBED_FUNCTION})
    set(deps)
    foreach(key IN LISTS EMBED_HASH)
        list(APPEND args --hash /${key})
    endforeach()
    foreach(key IN LISTS EMBED_PAGES)
        list(APPEND args --page /${key})
    endforeach()
    foreach(file IN LISTS EMBED_FILES)
        list(APPEND args /${file}=${EMBED_BASE_DIR}/${file})
        list(APPEND deps ${EMBED_BASE_DIR}/${file})
    endforeach()
    add_custom_command(
        OUTPUT ${output} ${header}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${HK_GENERATED_DIR}/embedded
        COMMAND hk-embed ${args}
        DEPENDS hk-embed ${deps}
        COMMENT "Embedding ${EMBED_FUNCTION}"
        VERBATIM)
    set(${out_var} ${output} PARENT_SCOPE)
endfunction()
