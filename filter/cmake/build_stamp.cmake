# Writes the header that carries the filter's build date and time, in the
# forms of the C preprocessor's __DATE__ and __TIME__: "Jul  5 2024" (day
# padded with a space) and "07:37:47".
#
# Run at build time: cmake -DOUTPUT=<header> -P build_stamp.cmake
#
# With SOURCE_DATE_EPOCH in the environment the stamp is that moment in UTC,
# so two builds of the same sources give the same bytes; without it, the
# local time of the build. The header is rewritten only when its text
# changes, so a reproducible build compiles it once.
if(NOT OUTPUT)
  message(FATAL_ERROR "build_stamp.cmake: OUTPUT is not set")
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR
      "SOURCE_DATE_EPOCH must be a number of seconds, not '$ENV{SOURCE_DATE_EPOCH}'")
  endif()
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself.
  set(zone UTC)
else()
  set(zone "")
endif()

string(TIMESTAMP month "%b" ${zone})
string(TIMESTAMP day "%d" ${zone})
string(TIMESTAMP year "%Y" ${zone})
string(TIMESTAMP clock "%H:%M:%S" ${zone})
string(REGEX REPLACE "^0" " " day "${day}")

set(text "/* Generated at build time by build_stamp.cmake; do not edit. */
#define PAGES_BUILD_DATE \"${month} ${day} ${year}\"
#define PAGES_BUILD_TIME \"${clock}\"
")

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
