# Debian packages, one per install component:
#   libpagesfilter      the filter, the XML reader service, the viewer core
#   libpagesfilter-dev  headers, pkg-config file, CMake package files
#   pagesfilter         the command-line tool, its manual page and completion
#   python3-pagesfilter the Python module, where it is built
# "make package" builds them from the deb preset (installed under /usr, the
# libraries in the multiarch folder); "cpack -G DEB" in any build folder does
# the same from that build.
set(PAGES_PACKAGE_MAINTAINER "pagesfilter maintainers <maintainers@pagesfilter.invalid>"
  CACHE STRING "The Maintainer field of the Debian packages")
set(PAGES_PACKAGE_RELEASE 1 CACHE STRING "The Debian revision of the packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pagesfilter)
set(CPACK_PACKAGE_VENDOR "the pagesfilter project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put that one summary
# before every package's description; each description's first line is its
# package's summary instead.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libraries development tool)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PAGES_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PAGES_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the ELF files need (dpkg-shlibdeps); the three
# libraries of the first package are found in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each package that needs the libraries depends on exactly this version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME libpagesfilter)
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARIES_DESCRIPTION
"filter for Pages documents of the XML generation - libraries
The filter reads the properties (title, authors, keywords, comment,
copyright, projects) and the body text of Pages documents of the XML
generation (Pages '05 to '09) for a document viewing and conversion host
that loads it.
.
This package holds the filter libpagesfilter.so, the XML reader service
libquorvane.so it reads documents with, and the viewer core libbellast.so.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libpagesfilter-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS libraries)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"filter for Pages documents of the XML generation - development files
The filter reads the properties and the body text of Pages documents of the
XML generation (Pages '05 to '09) for a host that loads it.
.
This package holds what a host is built with: the C headers of every
boundary, a pkg-config file and CMake package files.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME pagesfilter)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION text)
set(CPACK_COMPONENT_TOOL_DEPENDS libraries)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
"print the text of Pages documents of the XML generation
pagesfilter prints the properties and the body text of Pages documents of
the XML generation (Pages '05 to '09), zip packages or bundles, as plain
text, JSON Lines, HTML pages or a trace of the filter's calls. It reads many
documents at once and keeps its output in input order, so that it serves as
a step of batch pipelines.")

if(PAGES_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pagesfilter)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DEPENDS libraries)
  # The module is built for one interpreter version (its file name says
  # which), so it needs exactly that one.
  math(EXPR PAGES_PYTHON_NEXT_MINOR "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${PAGES_PYTHON_NEXT_MINOR})")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
"Python module reading Pages documents of the XML generation
The module pagesfilter reads the properties and the body text of Pages
documents of the XML generation (Pages '05 to '09) in process, through the
filter library: one document at a time, or many on worker threads in input
order. Each document gives the same fields as the JSON Lines output of the
pagesfilter tool.")
endif()

# Every package ships /usr/share/doc/<package>/copyright, as Debian asks.
# Who holds the copyright and under which licence comes from the cache, so
# that whoever packages a release says it; the defaults say only what is
# known.
set(PAGES_PACKAGE_COPYRIGHT "the pagesfilter project" CACHE STRING
  "The Copyright field of the packages' copyright files")
set(PAGES_PACKAGE_LICENSE_NAME "other" CACHE STRING
  "The License field (a short name) of the packages' copyright files")
set(PAGES_PACKAGE_LICENSE_TEXT
  "No licence has been chosen for this release; ask the maintainers before you pass it on."
  CACHE STRING "The licence text below the License field (\\n between lines)")
# Each line of the text indented by one space, as the format wants.
string(REPLACE "\\n" "\n " PAGES_COPYRIGHT_LICENSE_LINES " ${PAGES_PACKAGE_LICENSE_TEXT}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
set(PAGES_PACKAGE_OF_libraries libpagesfilter)
set(PAGES_PACKAGE_OF_development libpagesfilter-dev)
set(PAGES_PACKAGE_OF_tool pagesfilter)
set(PAGES_PACKAGE_OF_python python3-pagesfilter)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PAGES_PACKAGE_OF_${component}}
    COMPONENT ${component})
endforeach()

include(CPack)
