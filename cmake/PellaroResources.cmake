find_package(Python3 REQUIRED COMPONENTS Interpreter)

# pellaro_add_resource_set(<target> NAMESPACE <ns> FOLDER <dir>): every file of the folder
# (hidden ones too) becomes a resource of the set; the header is <ns>.h.
function(pellaro_add_resource_set target)
    cmake_parse_arguments(R "" "NAMESPACE;FOLDER" "" ${ARGN})
    file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${R_FOLDER}/*" "${R_FOLDER}/.*")
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set(header "${out_dir}/${R_NAMESPACE}.h")
    set(source "${out_dir}/${R_NAMESPACE}.cpp")
    file(MAKE_DIRECTORY "${out_dir}")
    add_custom_command(
        OUTPUT "${header}" "${source}"
        COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/tools/embed_resources.py"
                "${R_NAMESPACE}" "${header}" "${source}" ${files}
        DEPENDS "${PROJECT_SOURCE_DIR}/tools/embed_resources.py" ${files}
        COMMENT "Embedding ${R_NAMESPACE}"
        VERBATIM)
    add_library(${target} STATIC "${source}" "${header}")
    target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
