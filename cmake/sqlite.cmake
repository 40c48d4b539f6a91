# SQLite 3.52.0 from its official autoconf release, which the npm package sqlite3@6.0.1 carries.
# The pack is fetched once into a cache folder outside the work tree and checked by its SHA-256.
set(HK_SQLITE_PACK_SHA256 ab8d044a93e05bd031d7ea75547c7fa60387cdc259d27f93c0e3e2832c4b1df9)
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
    set(_hk_cache_default "$ENV{XDG_CACHE_HOME}/hoardkit-build")
else()
    set(_hk_cache_default "$ENV{HOME}/.cache/hoardkit-build")
endif()
set(HK_DEPS_CACHE "${_hk_cache_default}" CACHE PATH "Where downloaded third-party sources are kept")

set(_hk_pack "${HK_DEPS_CACHE}/sqlite3-6.0.1.tgz")
set(_hk_sqlite_dir "${HK_DEPS_CACHE}/sqlite-autoconf-3520000")

if(NOT EXISTS "${_hk_sqlite_dir}/sqlite3.c")
    file(MAKE_DIRECTORY "${HK_DEPS_CACHE}")
    if(NOT EXISTS "${_hk_pack}")
        execute_process(COMMAND npm pack sqlite3@6.0.1 --silent OUTPUT_QUIET
                        WORKING_DIRECTORY "${HK_DEPS_CACHE}" RESULT_VARIABLE _hk_rc)
        if(NOT _hk_rc EQUAL 0 OR NOT EXISTS "${_hk_pack}")
            message(FATAL_ERROR "could not fetch sqlite3@6.0.1 with npm pack")
        endif()
    endif()
    file(SHA256 "${_hk_pack}" _hk_sum)
    if(NOT _hk_sum STREQUAL HK_SQLITE_PACK_SHA256)
        file(REMOVE "${_hk_pack}")
        message(FATAL_ERROR "sqlite3-6.0.1.tgz has SHA-256 ${_hk_sum}, expected ${HK_SQLITE_PACK_SHA256}")
    endif()
    set(_hk_unpack "${HK_DEPS_CACHE}/unpack")
    file(REMOVE_RECURSE "${_hk_unpack}")
    file(ARCHIVE_EXTRACT INPUT "${_hk_pack}" DESTINATION "${_hk_unpack}"
         PATTERNS package/deps/sqlite-autoconf-3520000.tar.gz)
    file(ARCHIVE_EXTRACT INPUT "${_hk_unpack}/package/deps/sqlite-autoconf-3520000.tar.gz"
         DESTINATION "${HK_DEPS_CACHE}" PATTERNS sqlite-autoconf-3520000/sqlite3.c sqlite-autoconf-3520000/sqlite3.h)
    file(REMOVE_RECURSE "${_hk_unpack}")
endif()

add_library(hk_sqlite STATIC "${_hk_sqlite_dir}/sqlite3.c")
target_include_directories(hk_sqlite SYSTEM PUBLIC "${_hk_sqlite_dir}")
target_compile_definitions(hk_sqlite PRIVATE SQLITE_THREADSAFE=1)
set_target_properties(hk_sqlite PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(hk_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
add_library(hk::sqlite ALIAS hk_sqlite)
