# Prints the embedded page set exactly as the build forms it: "served<TAB>source" per line. It runs
# the asset part of src/shell/CMakeLists.txt (everything before the table is generated) in script
# mode, so the browser tests serve the same files under the same paths as the program.
#   cmake -DKAVRO_SOURCE_DIR=<repo> -DOUT=<file> -P asset-list.cmake
file(READ ${KAVRO_SOURCE_DIR}/src/shell/CMakeLists.txt rules)
string(FIND "${rules}" "kavro_asset_table(" stop)
if(stop LESS 0)
  message(FATAL_ERROR "src/shell/CMakeLists.txt no longer builds its page table with kavro_asset_table")
endif()
string(SUBSTRING "${rules}" 0 ${stop} rules)
# CONFIGURE_DEPENDS only asks a project build to glob again; script mode globs every time anyway.
string(REPLACE "CONFIGURE_DEPENDS" "" rules "${rules}")
set(CMAKE_SOURCE_DIR ${KAVRO_SOURCE_DIR})
set(script ${OUT}.cmake)
file(WRITE ${script} "${rules}")
include(${script})
file(REMOVE ${script})
set(lines "")
list(LENGTH asset_pairs count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET asset_pairs ${i} served)
  list(GET asset_pairs ${j} source)
  string(APPEND lines "${served}\t${source}\n")
endforeach()
file(WRITE ${OUT} "${lines}")
