# Installation and packaging.

# Named in the Debian package and in its changelog (configured in data/).
set(PIXSCOPE_MAINTAINER "PIXSCOPE developers <pixscope@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(PIXSCOPE_PROGRAMS pixscope pixscope-convert)
if(TARGET pixscope-open)
  list(APPEND PIXSCOPE_PROGRAMS pixscope-open)
endif()
install(TARGETS ${PIXSCOPE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PIXSCOPE_CONVERT_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/PIXSCOPE.TXT DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A stripped install (the package's, or `cmake --install --strip`) also drops
# the compilers' .comment notes, as Debian's dh_strip does.
find_program(OBJCOPY_EXECUTABLE NAMES ${CMAKE_OBJCOPY} objcopy)
if(OBJCOPY_EXECUTABLE)
  foreach(program IN LISTS PIXSCOPE_PROGRAMS)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${OBJCOPY_EXECUTABLE}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()

# The manual pages, the desktop's files and the icons.
add_subdirectory(${PROJECT_SOURCE_DIR}/data ${PROJECT_BINARY_DIR}/data)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
