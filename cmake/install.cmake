# What `cmake --install` puts under the prefix: the program, its desktop entry, its AppStream
# metainfo and its icon in the hicolor theme. Every file is named after HK_APP_ID, which is also the
# window's app id and class, so desktops match the window to the entry and its icon.
include(GNUInstallDirs)

install(TARGETS hoardkit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(_hk_desktop_dir ${CMAKE_BINARY_DIR}/desktop)
configure_file(${CMAKE_SOURCE_DIR}/config/desktop/hoardkit.desktop.in
               ${_hk_desktop_dir}/${HK_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/desktop/hoardkit.metainfo.xml.in
               ${_hk_desktop_dir}/${HK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_hk_desktop_dir}/${HK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_hk_desktop_dir}/${HK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The theme's usual sizes, scaled by ImageMagick from the largest drawn icon; the drawn sizes are
# installed as they are.
find_program(HK_CONVERT convert REQUIRED)
set(_hk_icon_source ${CMAKE_SOURCE_DIR}/config/icons/128x128.png)
set(_hk_icons)
foreach(size 16 22 24 32 48 64 128 256)
    set(drawn ${CMAKE_SOURCE_DIR}/config/icons/${size}x${size}.png)
    set(icon ${_hk_desktop_dir}/icons/${size}x${size}/${HK_APP_ID}.png)
    if(EXISTS ${drawn})
        configure_file(${drawn} ${icon} COPYONLY)
    else()
        # RGBA like the drawn sizes; without the date chunks the same source gives the same file.
        add_custom_command(OUTPUT ${icon}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${_hk_desktop_dir}/icons/${size}x${size}
            COMMAND ${HK_CONVERT} ${_hk_icon_source} -resize ${size}x${size} -strip
                    -define png:exclude-chunks=date,time PNG32:${icon}
            DEPENDS ${_hk_icon_source}
            COMMENT "Scaling the icon to ${size}x${size}")
    endif()
    list(APPEND _hk_icons ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(hk_icons ALL DEPENDS ${_hk_icons})
