# One library per layer of the program. Each globs the .cpp files of its
# folder and subfolders and links the nearest layer below it that exists
# (which brings everything under that). A folder without sources makes no
# library yet.
#   tulmora_add_layer(<target> <lower targets, nearest first>...)
function(tulmora_add_layer target)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_library(${target} STATIC ${_srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  foreach(_lower ${ARGN})
    if(TARGET ${_lower})
      target_link_libraries(${target} PUBLIC ${_lower})
      break()
    endif()
  endforeach()
endfunction()
