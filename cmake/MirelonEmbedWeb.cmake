# Embedding a front-end folder into a target (config/embed builds the tool).
#
# mirelon_embed_web(<target> <folder> [DEPENDS <file>...])
#   Runs mirelon-embed over <folder> at build time and compiles its table
#   into <target>, which then answers mirelon::config::embedded_web()
#   (config/assets/embedded_web.h). The tool's depfile names every file and
#   folder it read, so adding, removing or changing a file of the folder
#   embeds it again, and nothing else does. One folder per target. DEPENDS
#   names what makes a generated folder.
enable_language(ASM)

set(MIRELON_WEB_DIST "${PROJECT_SOURCE_DIR}/web/dist" CACHE PATH
    "The built front end that the program embeds")

function(mirelon_embed_web target folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(stem "${CMAKE_CURRENT_BINARY_DIR}/${target}_web")
  add_custom_command(
    OUTPUT "${stem}.cpp" "${stem}.S" "${stem}.bin"
    COMMAND mirelon-embed "${folder}" "${stem}"
    DEPENDS mirelon-embed ${ARG_DEPENDS}
    DEPFILE "${stem}.d"
    COMMENT "Embedding ${folder} into ${target}"
    VERBATIM)
  # The assembler file names the blob only inside an .incbin directive.
  set_source_files_properties("${stem}.S" PROPERTIES OBJECT_DEPENDS "${stem}.bin")
  set_source_files_properties("${stem}.cpp" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE "${stem}.cpp" "${stem}.S")
  target_link_libraries(${target} PRIVATE mirelon_config)
endfunction()

# mirelon_host_tool(<target>): builds a tool that runs during the build
# without the sanitizers of the build it serves, so it runs at full speed
# and its output never depends on how the program is checked.
function(mirelon_host_tool target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "sanitize")
      set_property(TARGET ${target} PROPERTY ${property} ${options})
    endif()
  endforeach()
endfunction()
