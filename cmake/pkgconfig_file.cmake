# pages_install_pkgconfig(NAME TEMPLATE COMPONENT): installs NAME.pc made
# from TEMPLATE into the library folder's pkgconfig/.
#
# The file is relocatable: its prefix is ${pcfiledir} and the way up from
# there (@PAGES_PC_PREFIX_FROM_PCDIR@), so that a moved tree keeps working.
# Its Libs carry the library folder as run path (@PAGES_PC_RUNPATH@) unless
# the tree is installed under /usr, whose library folders the dynamic
# loader searches anyway: a program linked through it from any other prefix
# finds the libraries there without LD_LIBRARY_PATH. That part is decided
# when installing, since cmake --install and CPack may install under
# another prefix than the one configured.
function(pages_install_pkgconfig name template component)
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH PAGES_PC_PREFIX_FROM_PCDIR /prefix/${pc_dir} /prefix)
  string(REGEX REPLACE "/+$" "" PAGES_PC_PREFIX_FROM_PCDIR
    "${PAGES_PC_PREFIX_FROM_PCDIR}")
  set(PAGES_PC_RUNPATH "@PAGES_PC_RUNPATH@")  # filled in when installing
  set(staged ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc)
  configure_file(${template} ${staged}.in @ONLY)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(PAGES_PC_RUNPATH \"\")
    else()
      set(PAGES_PC_RUNPATH \" -Wl,-rpath,\\\${libdir}\")
    endif()
    configure_file(\"${staged}.in\" \"${staged}\" @ONLY)" COMPONENT ${component})
  install(FILES ${staged} DESTINATION ${pc_dir} COMPONENT ${component})
endfunction()
