# Installation and packaging.
install(TARGETS pixscope RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS pixscope-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PIXSCOPE_CONVERT_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/PIXSCOPE.TXT DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page, the desktop entry and the icons.
add_subdirectory(${PROJECT_SOURCE_DIR}/data ${PROJECT_BINARY_DIR}/data)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
