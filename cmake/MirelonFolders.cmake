# mirelon_add_subdirectories(<dir>...): adds each listed folder of the current
# source folder that has a CMakeLists.txt, in the order given.
macro(mirelon_add_subdirectories)
  foreach(_mirelon_dir ${ARGN})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_mirelon_dir}/CMakeLists.txt")
      add_subdirectory(${_mirelon_dir})
    endif()
  endforeach()
endmacro()
